// Which display server the shell's windows use when a session offers more than one. Decided
// before the toolkit starts, from the environment alone (no toolkit header here).
#pragma once

#include <optional>
#include <string>

namespace veltara::platform {

// The session's display variables as the process found them; nullopt: not set.
struct DisplaySession {
  std::optional<std::string> gdk_backend;      // GDK_BACKEND, the user's own choice
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::string> x_display;        // DISPLAY
};

// The toolkit's backends to try, in order ("x11,wayland"), or nullopt to leave the choice to the
// toolkit: a user who set GDK_BACKEND keeps it, and a session without any display gets the
// toolkit's own error.
//
// X11 first wherever it is offered, XWayland included: the panel and display commands place
// windows and read where they stand, which an X11 client may do and a Wayland client may not.
// Wayland stays behind it, so that a broken X server still leaves a working window. A session
// with Wayland alone runs natively.
std::optional<std::string> choose_display_backends(const DisplaySession& session);

}  // namespace veltara::platform
