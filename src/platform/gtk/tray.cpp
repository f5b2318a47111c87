#include "platform/gtk/tray.hpp"

#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <chrono>

namespace veltara::platform::gtk {

namespace {
constexpr const char* kIndicatorId = "veltara";
constexpr const char* kDefaultIcon = "application-x-executable";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The bus daemon answers at once; a stuck bus must not hold up the start-up for long.
constexpr std::chrono::milliseconds kBusTimeout{2000};

// The menu's first clickable entry, or null.
GtkWidget* first_item(GtkWidget* menu) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) {
    auto* widget = GTK_WIDGET(child->data);
    if (GTK_IS_MENU_ITEM(widget) && !GTK_IS_SEPARATOR_MENU_ITEM(widget) &&
        !gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      found = widget;
    }
  }
  g_list_free(children);
  return found;
}

// Without a StatusNotifier host, an AppIndicator falls back to a GtkStatusIcon: an icon embedded
// in an X11 system tray. No other display server has such a tray, and there the status icon has
// no widget at all: each change of its image reads a scale factor from a widget that does not
// exist (a Gtk-CRITICAL at every start on Wayland). The tray's own indicator type therefore falls
// back on X11 only; elsewhere it waits for a host, as it does on X11 between host and fallback.
bool x11_display() {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

GType indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "VeltaraTrayIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) noexcept {
        if (!x11_display()) static_cast<AppIndicatorClass*>(klass)->fallback = nullptr;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags(0));
  return type;
}

// app_indicator_new() with the tray's own indicator type.
AppIndicator* new_indicator(const char* icon) {
  auto* categories =
      static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const GEnumValue* category =
      g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  auto* indicator =
      static_cast<AppIndicator*>(g_object_new(indicator_type(), "id", kIndicatorId, "category",
                                              category->value_nick, "icon-name", icon, nullptr));
  g_type_class_unref(categories);
  return indicator;
}

}  // namespace

Tray::Tray() : icon_(kDefaultIcon) {}

Tray::~Tray() {
  remove();
}

void Tray::show(const std::string& tooltip, const MenuModel& menu,
                std::function<void(const std::string& id)> on_item) {
  if (!indicator_) {
    indicator_ = GRef<AppIndicator>::adopt(new_indicator(icon_.c_str()));
  } else {
    app_indicator_set_icon_full(indicator_.get(), icon_.c_str(), tooltip.c_str());
  }
  app_indicator_set_title(indicator_.get(), tooltip.c_str());

  rendered_.reset();
  menu_ = GRef<GtkWidget>::retain(gtk_menu_new());
  rendered_ = std::make_unique<RenderedMenu>(GTK_MENU_SHELL(menu_.get()), menu, nullptr,
                                             RenderedMenu::Actions{std::move(on_item), {}});
  gtk_widget_show_all(menu_.get());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
  app_indicator_set_secondary_activate_target(indicator_.get(), first_item(menu_.get()));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

void Tray::remove() {
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  rendered_.reset();
  indicator_.reset();
  if (menu_) gtk_widget_destroy(menu_.get());
  menu_.reset();
}

bool Tray::host_available() {
  GError* raw_error = nullptr;
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kBusTimeout.count()), nullptr, &raw_error);
  error.reset(raw_error);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace veltara::platform::gtk
