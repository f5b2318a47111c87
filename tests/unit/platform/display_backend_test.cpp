/*
 * Checks which list of display backends is chosen for a session described by three optional
 * strings: the user's GDK_BACKEND, WAYLAND_DISPLAY and DISPLAY, in that order.
 */
#include "platform/display_backend.hpp"

#include <gtest/gtest.h>

namespace veltara {
namespace {

using platform::choose_display_backends;
using platform::DisplaySession;

TEST(DisplayBackend, PrefersX11WhereOfferedRunsWaylandAloneNativelyAndHonoursTheUsersChoice) {
  // As a result, `unset` means that no list is chosen; it is distinct from an empty string.
  const std::optional<std::string> unset;
  struct Case {
    const char* what = nullptr;
    DisplaySession session;
    std::optional<std::string> backends;
  };
  // Emptiness counts differently by variable: an empty DISPLAY or WAYLAND_DISPLAY is treated as
  // absent, while an empty GDK_BACKEND still counts as the user's choice and yields no list.
  const Case cases[] = {
      {"Wayland with XWayland beside it", {unset, "wayland-0", ":0"}, "x11,wayland"},
      {"Wayland alone", {unset, "wayland-0", unset}, "wayland"},
      {"X11 alone", {unset, unset, ":0"}, "x11"},
      {"an empty DISPLAY is no X server", {unset, "wayland-0", ""}, "wayland"},
      {"an empty WAYLAND_DISPLAY is no compositor", {unset, "", ":1"}, "x11"},
      {"no display at all: the toolkit's own error", {unset, unset, unset}, unset},
      {"the user's GDK_BACKEND", {"wayland", "wayland-0", ":0"}, unset},
      {"the user's GDK_BACKEND, even against the session", {"x11", "wayland-0", unset}, unset},
      {"the user's GDK_BACKEND, even empty", {"", "wayland-0", ":0"}, unset},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_display_backends(c.session), c.backends) << c.what;
  }
}

}  // namespace
}  // namespace veltara
