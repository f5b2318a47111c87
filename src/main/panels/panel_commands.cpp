#include "main/panels/panel_commands.hpp"

#include "base/try.hpp"
#include "main/panels/panels.hpp"

namespace veltara::panels {
std::vector<bridge::WindowCommand> panel_commands() {
  using bridge::ArgType;
  using bridge::sync_window_command;
  using bridge::task_window_command;
  using A = const bridge::Args&;
  using C = const bridge::Caller&;
  using OnUi = const bridge::OnUi&;
  using Shell = platform::WebShell&;
  return {
      task_window_command(
          "fenetre_panneau_ouvrir",
          {{"panneaux", ArgType::text_array}, {"geometrie", ArgType::optional_i32x4}},
          [](A a, C, OnUi on_ui) {
            std::optional<Geometry> geometrie;
            if (auto g = a.optional_i32x4("geometrie"))
              geometrie = Geometry{(*g)[0], (*g)[1], (*g)[2], (*g)[3]};
            return on_ui(
                [panneaux = a.text_array("panneaux"), geometrie](Shell shell) -> Result<Json> {
                  return as_json(open_panel(shell, panneaux, geometrie));
                });
          }),
      task_window_command("fenetre_panneau_fermer", {{"label", ArgType::text}},
                          [](A a, C, OnUi on_ui) {
                            return on_ui([label = a.text("label")](Shell shell) {
                              return as_json(close_panel(shell, label));
                            });
                          }),
      task_window_command("fenetre_panneau_deplacer",
                          {{"label", ArgType::text}, {"x", ArgType::i32}, {"y", ArgType::i32}},
                          [](A a, C, OnUi on_ui) {
                            return on_ui([label = a.text("label"), x = a.i32("x"),
                                          y = a.i32("y")](Shell shell) {
                              return as_json(move_panel(shell, label, x, y));
                            });
                          }),
      sync_window_command(
          "fenetres_panneaux_lister", {},
          [](A, C, Shell shell) -> Result<Json> { return Json(list_panels(shell)); }),
      sync_window_command("fenetre_panneau_geometrie", {{"label", ArgType::text}},
                          [](A a, C, Shell shell) -> Result<Json> {
                            auto g = panel_geometry(shell, a.text("label"));
                            if (!g) return failure(g);
                            return geometry_json(*g);
                          }),
  };
}

}  // namespace veltara::panels
