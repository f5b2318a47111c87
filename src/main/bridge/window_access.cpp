#include "main/bridge/window_access.hpp"

namespace veltara::bridge {

std::vector<Command> bind_window_commands(std::vector<WindowCommand> rows,
                                          const WindowAccess& access) {
  std::vector<Command> commands;
  commands.reserve(rows.size());
  for (auto& row : rows) {
    if (auto* sync = std::get_if<WindowHandler>(&row.handler)) {
      commands.push_back({std::move(row.name), Run::sync, std::move(row.args),
                          [&access, handler = std::move(*sync)](const Args& a, const Caller& c) {
                            return handler(a, c, access.shell());
                          }});
    } else {
      commands.push_back(
          {std::move(row.name), Run::task, std::move(row.args),
           [&access, handler = std::move(std::get<WindowTaskHandler>(row.handler))](
               const Args& a, const Caller& c) { return handler(a, c, access.on_ui); }});
    }
  }
  return commands;
}

}  // namespace veltara::bridge
