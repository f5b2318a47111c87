#pragma once

#include <vector>

#include "main/bridge/dispatcher.hpp"
#include "main/bridge/window_access.hpp"

namespace veltara::panels {

// The page's window controls (veltaraShell.window.*), each acting on the calling page's own
// window: "window.minimize", "window.toggle_maximize", "window.close" (through the same
// close-requested path as the window manager's close) and "window.start_dragging". They sit in
// the command table under dotted names, which no command of the catalogue uses, so that the same
// access rule applies; they are the shell's own page operations, not catalogue commands.
std::vector<bridge::WindowCommand> window_controls();

}  // namespace veltara::panels
