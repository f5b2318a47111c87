#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "main/bridge/dispatcher.hpp"
#include "platform/webshell.hpp"

namespace veltara::bridge {

// Task commands run on worker threads, where no window may be touched. Their one way to a window
// is `OnUi`: it runs a function on the UI thread, waits for it, and hands its result back.
using UiWork = std::function<Result<Json>(platform::WebShell&)>;
using OnUi = std::function<Result<Json>(UiWork)>;

// Handlers of the commands that reach windows. A sync handler is handed the window system for the
// length of its call, on the UI thread; a task handler is handed `on_ui` only. The functions that
// build these rows are given no window system, so a task handler has none to capture.
using WindowHandler = std::function<Result<Json>(const Args&, const Caller&, platform::WebShell&)>;
using WindowTaskHandler = std::function<Result<Json>(const Args&, const Caller&, const OnUi&)>;

struct WindowCommand {
  std::string name;
  std::vector<ArgSpec> args;
  std::variant<WindowHandler, WindowTaskHandler> handler;  // sync, or task
};

inline WindowCommand sync_window_command(std::string name, std::vector<ArgSpec> args,
                                         WindowHandler handler) {
  return {std::move(name), std::move(args), std::move(handler)};
}
inline WindowCommand task_window_command(std::string name, std::vector<ArgSpec> args,
                                         WindowTaskHandler handler) {
  return {std::move(name), std::move(args), std::move(handler)};
}

// The window system as the owner of the shell hands it to the command rows; nothing else holds it.
struct WindowAccess {
  std::function<platform::WebShell&()> shell;
  OnUi on_ui;
};

// The rows as commands of the table: WindowHandler rows run sync, WindowTaskHandler rows run as
// tasks. `access` must outlive the commands.
std::vector<Command> bind_window_commands(std::vector<WindowCommand> rows,
                                          const WindowAccess& access);

}  // namespace veltara::bridge
