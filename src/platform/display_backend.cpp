#include "platform/display_backend.hpp"

namespace veltara::platform {

namespace {

bool offered(const std::optional<std::string>& variable) {
  return variable && !variable->empty();
}

}  // namespace

std::optional<std::string> choose_display_backends(const DisplaySession& session) {
  // Set, even empty: the toolkit reads it itself, and it wins over anything chosen here.
  if (session.gdk_backend) return std::nullopt;
  const bool x11 = offered(session.x_display);
  const bool wayland = offered(session.wayland_display);
  if (x11 && wayland) return "x11,wayland";
  if (x11) return "x11";
  if (wayland) return "wayland";
  return std::nullopt;
}

}  // namespace veltara::platform
