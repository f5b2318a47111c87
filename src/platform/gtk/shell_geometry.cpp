/*
 * Answers and changes where windows and monitors are, translating between two coordinate systems.
 * GDK counts logical pixels on a desktop whose origin may lie anywhere; callers mostly get and
 * give physical pixels measured from the primary monitor's corner. Reading subtracts that origin
 * and then multiplies by the scale, while placing a window divides first and then adds the origin.
 * Until a window is in sight, its position may be held by its first_frame rather than by GTK, so
 * positions are read and written there first.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>

#include "platform/gtk/shell.hpp"

namespace veltara::platform::gtk {

namespace {

// Zero and negative lengths give 0, so a subtraction that went below zero cannot wrap into a huge
// unsigned size. 800 logical pixels at scale 2 give 1600.
uint32_t to_physical(int logical, int scale) {
  return logical <= 0 ? 0u : static_cast<uint32_t>(logical) * static_cast<uint32_t>(scale);
}

// The primary monitor, or the first where the window system names none (a Wayland compositor
// never does; GDK on X11 falls back to the first monitor itself).
GdkMonitor* primary_of(GdkDisplay* display) {
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  // Null only when the display has no monitor at all; callers test for it.
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Positions are measured from the primary monitor's top-left corner, which is (0, 0) on the
// system the application's logic was written for: a monitor left of the primary one has negative
// x. X11 itself has no negative coordinates.
GdkPoint desktop_origin(GdkDisplay* display) {
  // Stays (0, 0) when there is no monitor, which leaves GDK's coordinates unshifted.
  GdkPoint origin{0, 0};
  if (GdkMonitor* primary = primary_of(display)) {
    GdkRectangle area;
    gdk_monitor_get_geometry(primary, &area);
    origin = {area.x, area.y};
  }
  return origin;
}

Monitor to_monitor(GdkMonitor* monitor) {
  Monitor result;
  const char* manufacturer = gdk_monitor_get_manufacturer(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // Either part of the name may be null or empty; the space goes in only between two present
  // parts, and with neither the name stays empty.
  if (manufacturer && *manufacturer) result.name = manufacturer;
  if (model && *model) {
    if (!result.name.empty()) result.name += ' ';
    result.name += model;
  }
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const GdkPoint origin = desktop_origin(gdk_monitor_get_display(monitor));
  // The offset is taken in logical pixels and scaled afterwards. With the primary monitor at x
  // 1920, a monitor at x 0 with scale 2 gets x = -3840.
  result.x = (area.x - origin.x) * scale;
  result.y = (area.y - origin.y) * scale;
  result.width = to_physical(area.width, scale);
  result.height = to_physical(area.height, scale);
  result.scale = scale;
  return result;
}

}  // namespace

// --- geometry -----------------------------------------------------------------------------------

Result<Size> Shell::inner_size_impl(const std::string& label) const {
  const ShellWindow& w = window(label);
  int width = 0, height = 0;
  gtk_window_get_size(w.gtk_window(), &width, &height);
  height -= menubar_height(w);  // the page's area: the menu bar lies above it
  const int scale = scale_of(w);
  return Size{to_physical(width, scale), to_physical(height, scale)};
}

Result<Size> Shell::outer_size_impl(const std::string& label) const {
  const ShellWindow& w = window(label);
  const int scale = scale_of(w);
  // The frame extents include the window manager's decorations, which exist only around a realised
  // GdkWindow.
  if (GdkWindow* gdk = gtk_widget_get_window(w.window.get())) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return Size{to_physical(frame.width, scale), to_physical(frame.height, scale)};
  }
  // Not realised yet: no frame is known, the window is its content.
  int width = 0, height = 0;
  gtk_window_get_size(w.gtk_window(), &width, &height);
  return Size{to_physical(width, scale), to_physical(height, scale)};
}

Result<Position> Shell::outer_position_impl(const std::string& label) const {
  const ShellWindow& w = window(label);
  const int scale = scale_of(w);
  int x = 0, y = 0;
  // first_frame must be set by now. While it holds a place, that is the answer, so a position
  // given to set_position_impl reads back before the window is shown.
  if (const auto place = w.first_frame->place()) {
    x = place->x, y = place->y;  // not in sight yet
  } else if (GdkWindow* gdk = gtk_widget_get_window(w.window.get())) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x, y = frame.y;
  } else {
    gtk_window_get_position(w.gtk_window(), &x, &y);
  }
  const GdkPoint origin = desktop_origin(gtk_widget_get_display(w.window.get()));
  return Position{(x - origin.x) * scale, (y - origin.y) * scale};
}

Result<void> Shell::set_inner_size_impl(const std::string& label, uint32_t width, uint32_t height) {
  ShellWindow& w = window(label);
  // The cap leaves 4096 below INT_MAX, so that adding the menu bar's height to a huge page height
  // does not overflow int.
  const int page_height = static_cast<int>(std::min<uint32_t>(height, INT_MAX - 4096));
  gtk_window_resize(w.gtk_window(), static_cast<int>(width), page_height + menubar_height(w));
  return {};
}

Result<void> Shell::set_inner_size_physical_impl(const std::string& label, uint32_t width,
                                                 uint32_t height) {
  const uint32_t scale = static_cast<uint32_t>(std::max(1, scale_of(window(label))));
  const auto logical = [scale](uint32_t v) {
    // Rounds to the nearest logical pixel and never below 1: at scale 2, 801 becomes 401 and 0
    // becomes 1.
    return std::max<uint32_t>(1, (v + scale / 2) / scale);
  };
  // Through the front: the logical size gets its checks.
  return set_inner_size(label, logical(width), logical(height));
}

Result<void> Shell::set_position_impl(const std::string& label, int32_t x, int32_t y) {
  ShellWindow& w = window(label);
  const int scale = scale_of(w);
  const GdkPoint origin = desktop_origin(gtk_widget_get_display(w.window.get()));
  // The origin is already in logical pixels, so it is added after the division. The division
  // truncates toward zero: x = -3 at scale 2 moves to -1 from the origin.
  const int left = x / scale + origin.x, top = y / scale + origin.y;
  // GTK is asked to move the window only when first_frame does not take the position itself.
  if (!w.first_frame->move(left, top)) gtk_window_move(w.gtk_window(), left, top);
  return {};
}

GdkMonitor* Shell::gdk_monitor_of(const ShellWindow& w) const {
  GdkDisplay* display = gtk_widget_get_display(w.window.get());
  if (GdkWindow* gdk = gtk_widget_get_window(w.window.get())) {
    return gdk_display_get_monitor_at_window(display, gdk);
  }
  // Not realised yet: the monitor holding the centre of where the window will appear.
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w.gtk_window(), &x, &y);
  gtk_window_get_size(w.gtk_window(), &width, &height);
  return gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
}

void Shell::center_on(ShellWindow& w, GdkMonitor* monitor) {
  // Where the compositor places windows this does nothing, and center_impl still reports success.
  if (!monitor || !places_windows_) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(w.window.get())) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    width = frame.width, height = frame.height;
  } else {
    gtk_window_get_size(w.gtk_window(), &width, &height);
  }
  // Both rectangles are in GDK's own coordinates, so desktop_origin plays no part. A work area at
  // x 1920, 1920 wide, puts an 800 wide window at 1920 + 560 = 2480; a window larger than the area
  // overhangs it equally on both sides.
  const int left = area.x + (area.width - width) / 2, top = area.y + (area.height - height) / 2;
  if (!w.first_frame || !w.first_frame->move(left, top)) gtk_window_move(w.gtk_window(), left, top);
}

Result<void> Shell::center_impl(const std::string& label) {
  ShellWindow& w = window(label);
  center_on(w, gdk_monitor_of(w));
  return {};
}

Result<std::optional<Monitor>> Shell::current_monitor_impl(const std::string& label) const {
  GdkMonitor* monitor = gdk_monitor_of(window(label));
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(to_monitor(monitor));
}

std::optional<Monitor> Shell::primary_monitor_impl() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = primary_of(display);
  if (!primary) return std::nullopt;
  return to_monitor(primary);
}

// Keeps GDK's index order, so the primary monitor is not necessarily first.
std::vector<Monitor> Shell::monitors_impl() const {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> result;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
      result.push_back(to_monitor(monitor));
    }
  }
  return result;
}

// Zoom scales the page's content only; the sizes reported above do not take it into account.
Result<void> Shell::set_zoom_impl(const std::string& label, double factor) {
  webkit_web_view_set_zoom_level(window(label).view, factor);
  return {};
}

}  // namespace veltara::platform::gtk
