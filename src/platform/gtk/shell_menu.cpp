/*
 * Builds a window's menu bar, updates the labels and check marks of its items, and fills the tray
 * icon's menu. Setting a window's menu rebuilds it whole: the old bar and accelerators go, new
 * ones come from the model, and the window is resized by the change in bar height. Clicks come
 * back as item ids and are passed to the handler registered at that moment.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/gtk/shell.hpp"

namespace veltara::platform::gtk {

// --- menus and tray -----------------------------------------------------------------------------

int Shell::menubar_height(const ShellWindow& w) {
  if (!w.menubar) return 0;
  int natural = 0;
  gtk_widget_get_preferred_height(w.menubar, nullptr, &natural);
  return std::max(0, natural);
}

// The window's size is the page's area plus the menu bar: a menu bar that comes or goes grows
// or shrinks the window, never the page.
void Shell::keep_page_area(ShellWindow& w, int menubar_before) {
  // With the page at 600 and a bar going from 0 to 25, delta is 25 and the window grows from 600
  // to 625; removing the bar gives -25 and 600 again.
  const int delta = menubar_height(w) - menubar_before;
  if (delta == 0) return;
  int width = 0, height = 0;
  if (gtk_widget_get_realized(w.window.get())) {
    gtk_window_get_size(w.gtk_window(), &width, &height);
    gtk_window_resize(w.gtk_window(), width, std::max(1, height + delta));
  } else {
    gtk_window_get_default_size(w.gtk_window(), &width, &height);
    if (width <= 0 || height <= 0) return;  // no size asked: the window fits its content
    gtk_window_set_default_size(w.gtk_window(), width, std::max(1, height + delta));
  }
}

Result<void> Shell::set_menu_impl(const std::string& label, const MenuModel& model) {
  ShellWindow* w = &window(label);
  // Measured while the old bar still stands; once it is destroyed the height reads 0 and the
  // difference would be wrong.
  const int before = menubar_height(*w);
  w->menu.reset();
  // The exchange leaves the pointer null, so an empty model measures a height of 0 afterwards.
  if (w->menubar) gtk_widget_destroy(std::exchange(w->menubar, nullptr));
  if (w->accel) gtk_window_remove_accel_group(w->gtk_window(), w->accel.get());
  w->accel.reset();
  if (model.empty()) {
    keep_page_area(*w, before);
    return {};
  }

  w->accel = GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(w->gtk_window(), w->accel.get());
  w->menubar = gtk_menu_bar_new();
  RenderedMenu::Actions actions;
  // Holds the label and not the ShellWindow, so a click never follows a pointer to a window that
  // has gone.
  actions.item = [this, label](const std::string& id) {
    auto handler = menu_handler();
    if (handler) handler(label, id);
  };
  // The menu bar belongs to one window: editing acts on that window's page.
  actions.edit = [this, label](const char* command) {
    if (ShellWindow* target = find(label))
      webkit_web_view_execute_editing_command(target->view, command);
  };
  w->menu = std::make_unique<RenderedMenu>(GTK_MENU_SHELL(w->menubar), model, w->accel.get(),
                                           std::move(actions));
  gtk_box_pack_start(GTK_BOX(w->box), w->menubar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(w->box), w->menubar, 0);
  gtk_widget_show_all(w->menubar);
  // The bar must be shown by now: GTK reports a height of 0 for a hidden widget.
  keep_page_area(*w, before);
  return {};
}

Result<void> Shell::set_menu_item_label_impl(const std::string& label, const std::string& item_id,
                                             const std::string& text) {
  const ShellWindow& w = window(label);
  // A window without a menu and an unknown id give the same error.
  if (!w.menu || !w.menu->set_label(item_id, text)) {
    return make_error("no menu item " + item_id);
  }
  return {};
}

Result<void> Shell::set_menu_item_checked_impl(const std::string& label,
                                               const std::string& item_id, bool checked) {
  const ShellWindow& w = window(label);
  if (!w.menu || !w.menu->set_checked(item_id, checked)) {
    return make_error("no checkable menu item " + item_id);
  }
  return {};
}

bool Shell::set_tray_impl(const std::string& tooltip, const MenuModel& menu) {
  tray_.show(tooltip, menu, [this](const std::string& id) {
    auto handler = tray_handler();
    if (handler) handler(TrayEvent{TrayEventKind::menu_item, id});
  });
  // The tray is set up either way; false only says that no host was found just now.
  return Tray::host_available();
}

}  // namespace veltara::platform::gtk
