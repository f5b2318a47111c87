#include <gtk/gtk.h>

#include <string>

#include "platform/gtk/shell.hpp"

namespace veltara::platform::gtk {

// --- window events ------------------------------------------------------------------------------
//
// GTK calls these from C frames: each one runs inside guarded(), so that no exception unwinds
// through them; a failure is reported and the toolkit does what it does by default.

// The page sees every key first, as in a browser: the focused web view gets the key before the
// menu's accelerators. WebKit answers at once that it took the key, hands it to the page, and
// dispatches the same event again when the page did not handle it; that second time the window
// handles it as usual (other handlers such as the menu bar's F10, then the accelerators, then the
// web view, which now lets it through).
gboolean Shell::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  return guarded(
      [&]() -> gboolean {
        const ShellWindow::Key key{event->time, event->keyval, event->hardware_keycode,
                                   event->state};
        if (w->key_for_page == key) {
          w->key_for_page.reset();
          return FALSE;
        }
        if (gtk_window_propagate_key_event(GTK_WINDOW(widget), event)) {
          w->key_for_page = key;
          return TRUE;
        }
        return FALSE;
      },
      FALSE);
}

gboolean Shell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  guarded_void([&] {
    if (event->type == GDK_BUTTON_PRESS) {
      w->last_press = {event->button, static_cast<int>(event->x_root),
                       static_cast<int>(event->y_root), event->time};
    }
  });
  return FALSE;  // the page gets the press as usual
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  return guarded(
      [&]() -> gboolean {
        const std::string label = w->label;  // the handler may close the window
        return w->shell->notify_window(label, {WindowEventKind::close_requested}) ? TRUE : FALSE;
      },
      FALSE);
}

void Shell::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  guarded_void([&] {
    Shell* shell = w->shell;
    const std::string label = w->label;
    shell->windows_.erase(label);  // `w` is gone from here on
    shell->window_gone(label);
    shell->notify_window(label, {WindowEventKind::destroyed});
  });
}

gboolean Shell::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  guarded_void([&] {
    const std::string label = w->label;
    w->shell->notify_window(label, {WindowEventKind::focus_changed, true});
  });
  return FALSE;
}

gboolean Shell::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  guarded_void([&] {
    const std::string label = w->label;
    w->shell->notify_window(label, {WindowEventKind::focus_changed, false});
  });
  return FALSE;
}

}  // namespace veltara::platform::gtk
