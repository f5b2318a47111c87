#include "main/app/close_behaviour.hpp"

#include "base/console.hpp"
#include "main/app/tray_menu.hpp"
#include "main/panels/window_kinds.hpp"

namespace veltara::app {
namespace {
constexpr const char* kMain = panels::kMainLabel;
}

bool MainWindowControl::on_main_window_event(const platform::WindowEvent& event) {
  switch (event.kind) {
    case platform::WindowEventKind::destroyed:
      console::err("[Diagnostic] Destroyed recu a " + hooks_.now());
      return false;
    case platform::WindowEventKind::focus_changed:
      console::err(std::string("[Diagnostic] Focused=") + (event.focused ? "true" : "false") +
                   " a " + hooks_.now());
      return false;
    case platform::WindowEventKind::web_process_ended:  // the page's recovery sees to it
    case platform::WindowEventKind::first_frame:        // the start-up's hand-over sees to it
      return false;
    case platform::WindowEventKind::close_requested:
      break;
  }
  console::err("[Diagnostic] CloseRequested recu a " + hooks_.now());
  if (ui_state_.effective_close_behavior() == "zone") {
    // Without a tray host a hidden window could not be brought back: minimise it instead.
    if (shell_.tray_available()) {
      (void)shell_.hide(kMain);
    } else {
      (void)shell_.minimize(kMain);
    }
    console::out("[App] Fermeture interceptée : fenêtre masquée, backend conservé");
    return true;
  }
  console::out("[App] Fermeture demandée - arrêt du backend...");
  quit();
  return false;
}

void MainWindowControl::on_tray_event(const platform::TrayEvent& event) {
  switch (event.kind) {
    case platform::TrayEventKind::left_click:
    case platform::TrayEventKind::double_click:
      show_main_window();
      return;
    case platform::TrayEventKind::right_click:
      return;
    case platform::TrayEventKind::menu_item:
      if (event.item_id == kTrayOpenItem) {
        show_main_window();
      } else if (event.item_id == kTrayQuitItem) {
        console::out("[App] Quitter demande depuis la zone de notification");
        quit();
      }
      return;
  }
}

void MainWindowControl::show_main_window() {
  if (!shell_.has_window(kMain)) return;
  (void)shell_.unminimize(kMain);
  (void)shell_.show(kMain);
  (void)shell_.focus(kMain);
}

void MainWindowControl::quit() {
  if (hooks_.stop_backend) hooks_.stop_backend();
  shell_.exit(0);
}

}  // namespace veltara::app
