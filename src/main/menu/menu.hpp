#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "main/editions/addons.hpp"
#include "platform/menu_model.hpp"
#include "platform/webshell.hpp"

namespace veltara::settings {
struct ConfigContext;
}

namespace veltara::menu {

// The main window's menu bar in the configured language ("en" for English, anything else
// French). Each conditional submenu asks the module test once, in bar order.
platform::MenuModel build_menu_bar(std::string_view language,
                                   const editions::ModuleTest& module_open);

// Ends the process with a status, at once.
using ExitProcess = std::function<void(int status)>;

// A pick of item `id` in the menu of window `window_label`: writes the item's trace line and
// evaluates its script in that window's page; `quit` writes its line and calls exit_process(0)
// without stopping the backend. Unknown ids do nothing.
void on_menu_event(platform::WebShell& shell, const std::string& window_label,
                   const std::string& id, const ExitProcess& exit_process);

// The handler to register with WebShell::set_menu_handler. The shell must outlive it.
platform::WebShell::MenuHandler make_menu_handler(platform::WebShell& shell,
                                                  ExitProcess exit_process);

// Command menu_conditions: {"modules": {name: open?...}, "features": {name: true...}}, names in
// request order, each once.
Json menu_conditions(const editions::ModuleTest& module_open,
                     const std::vector<std::string>& modules,
                     const std::vector<std::string>& features);

// The checkable panel items, checked while the page has the panel open, in the order they are
// updated; each id is also the panel key the page sends.
inline constexpr std::array<std::string_view, 7> kPanelItems = {
    "view_panel_files",    "view_panel_journal",   "view_panel_history", "view_panel_db",
    "view_panel_problems", "view_panel_inspector", "view_panel_atelier",
};

// Checks the panel items of the window's menu whose keys are in `ouverts` and unchecks the
// others, and titles all seven in `language`. A window without a menu bar is left alone.
void sync_panel_checks(platform::WebShell& shell, const std::string& window_label,
                       std::string_view language, const std::vector<std::string>& ouverts);

// Command sync_panel_checks: the same, in the language saved in the configuration now.
void sync_panel_checks(platform::WebShell& shell, const std::string& window_label,
                       const settings::ConfigContext& config,
                       const std::vector<std::string>& ouverts);

}  // namespace veltara::menu
