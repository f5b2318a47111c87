/*
 * Builds command-table rows that each bind a dotted name to a WebShell member function taking a
 * window label; a call runs that function and returns its outcome as JSON.
 */
#include "main/panels/window_controls.hpp"

#include "base/try.hpp"

namespace veltara::panels {

std::vector<bridge::WindowCommand> window_controls() {
  using A = const bridge::Args&;
  using C = const bridge::Caller&;
  using Op = Result<void> (platform::WebShell::*)(const std::string&);
  const auto control = [](const char* name, Op op) {
    return bridge::sync_window_command(
        name, {}, [op](A, C caller, platform::WebShell& shell) -> Result<Json> {
          // The label comes from the caller and not from an argument, so a page cannot name
          // another window.
          return as_json((shell.*op)(caller.window_label));
        });
  };
  return {
      control("window.minimize", &platform::WebShell::minimize),
      control("window.toggle_maximize", &platform::WebShell::toggle_maximize),
      control("window.close", &platform::WebShell::request_window_close),
      control("window.start_dragging", &platform::WebShell::start_dragging),
  };
}

}  // namespace veltara::panels
