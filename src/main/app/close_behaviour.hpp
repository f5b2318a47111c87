#pragma once

#include <functional>
#include <string>

#include "main/settings/ui_state.hpp"
#include "platform/webshell.hpp"

namespace veltara::app {

// What closing the main window and the tray do.
class MainWindowControl {
 public:
  struct Hooks {
    // Stops the backend; returns when the whole stop sequence has run.
    std::function<void()> stop_backend;
    // The wall-clock time written in the diagnostic lines.
    std::function<std::string()> now;
  };

  MainWindowControl(platform::WebShell& shell, settings::UiStateFile ui_state, Hooks hooks)
      : shell_(shell), ui_state_(std::move(ui_state)), hooks_(std::move(hooks)) {}

  // The main window's events; returns true when the close must be cancelled.
  bool on_main_window_event(const platform::WindowEvent& event);
  void on_tray_event(const platform::TrayEvent& event);
  void show_main_window();
  // Stops the backend and asks the run loop to end with status 0.
  void quit();

 private:
  platform::WebShell& shell_;
  settings::UiStateFile ui_state_;
  Hooks hooks_;
};

}  // namespace veltara::app
