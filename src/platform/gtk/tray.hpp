#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/rendered_menu.hpp"
#include "platform/menu_model.hpp"

typedef struct _AppIndicator AppIndicator;  // NOLINT(bugprone-reserved-identifier): its own tag

namespace veltara::platform::gtk {

// The tray icon, as a StatusNotifierItem through libayatana-appindicator3.
//
// An AppIndicator reports no clicks on the icon itself: the tray host opens the menu on a
// click, and only the menu's items reach the program. The tray handler therefore never receives
// left, double or right clicks on Linux; everything the icon offers must be in its menu. What
// stands in for the click is the secondary activation (a middle click in most hosts), which
// activates the menu's first entry.
class Tray {
 public:
  Tray();
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_icon(std::string icon) { icon_ = std::move(icon); }
  // Shows the icon with this menu (replacing the previous one); items report their id.
  void show(const std::string& tooltip, const MenuModel& menu,
            std::function<void(const std::string& id)> on_item);
  // Takes the icon off the tray.
  void remove();
  GtkMenu* menu() const { return GTK_MENU(menu_.get()); }

  // Whether a tray host is there to show the icon: a StatusNotifierWatcher owns its name on the
  // session bus. No session bus means no tray.
  static bool host_available();

 private:
  std::string icon_;
  GRef<AppIndicator> indicator_;
  GRef<GtkWidget> menu_;
  std::unique_ptr<RenderedMenu> rendered_;
};

}  // namespace veltara::platform::gtk
