#include "main/scaling/scaling_commands.hpp"

#include "main/scaling/scaling.hpp"

namespace veltara::scaling {

std::vector<bridge::WindowCommand> echelle_commands() {
  using bridge::ArgType;
  using bridge::sync_window_command;
  using bridge::task_window_command;
  using A = const bridge::Args&;
  using C = const bridge::Caller&;
  using Shell = platform::WebShell&;
  return {
      sync_window_command("ecrans_lister", {},
                          [](A, C, Shell shell) { return ecrans_lister(shell); }),
      sync_window_command(
          "echelle_info", {},
          [](A, C caller, Shell shell) { return echelle_info(shell, caller.window_label); }),
      task_window_command("echelle_definir", {{"facteur", ArgType::optional_number}},
                          [](A a, C caller, const bridge::OnUi& on_ui) {
                            return on_ui([facteur = a.optional_number("facteur"),
                                          label = caller.window_label](Shell shell) {
                              return echelle_definir(shell, label, facteur);
                            });
                          }),
  };
}

}  // namespace veltara::scaling
