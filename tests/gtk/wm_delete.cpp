/*
 * Builds the X11 client message by which a window manager asks a window to close, and sends it to
 * the X window behind a GTK window.
 */
#include "wm_delete.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace veltara::platform::gtk::testing {

void send_wm_delete(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not realized has no GdkWindow, so nothing is sent.
  if (!gdk) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_window_get_xid(gdk);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  // Pushes the buffered request out to the server now.
  XFlush(display);
}

}  // namespace veltara::platform::gtk::testing
