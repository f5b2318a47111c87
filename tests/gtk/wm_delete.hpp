#pragma once

// NOLINTNEXTLINE(bugprone-reserved-identifier): the toolkit's own struct tag
typedef struct _GtkWindow GtkWindow;

namespace veltara::platform::gtk::testing {

// Asks a mapped window to close as a window manager does: a WM_DELETE_WINDOW client message
// through the X server. (Kept apart: Xlib's macros clash with GoogleTest's names.)
void send_wm_delete(GtkWindow* window);

}  // namespace veltara::platform::gtk::testing
