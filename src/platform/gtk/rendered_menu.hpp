#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/menu_model.hpp"

namespace veltara::platform::gtk {

// The key combination as gtk_accelerator_parse reads it ("<Control>x", "<Shift>F5"); empty for
// none.
std::string gtk_accelerator(const KeyCombo& combo);

// A MenuModel rendered into a GTK menu shell (a menu bar or a pop-up menu). Owns the activation
// handlers; destroying it disconnects them, so it must not outlive its reason to react, and may
// safely die before or after the widgets.
class RenderedMenu {
 public:
  struct Actions {
    std::function<void(const std::string& id)> item;  // a clickable entry was activated
    // One of the standard editing entries ("cut", "copy", "paste", "select_all" as the WebKit
    // editing command names); may be empty where editing makes no sense.
    std::function<void(const char* editing_command)> edit;
  };

  // Appends the entries of `model` to `shell`. Accelerators go to `accel` when it is not null.
  RenderedMenu(GtkMenuShell* shell, const MenuModel& model, GtkAccelGroup* accel, Actions actions);
  RenderedMenu(const RenderedMenu&) = delete;
  RenderedMenu& operator=(const RenderedMenu&) = delete;
  ~RenderedMenu() = default;

  // Retitles every entry (item or submenu) with this id; false when there is none.
  bool set_label(const std::string& id, const std::string& text);
  // Checks or unchecks every checkable item with this id, without calling the item action;
  // false when there is none.
  bool set_checked(const std::string& id, bool checked);

 private:
  struct Binding {
    RenderedMenu* owner;
    std::string id;
    const char* editing_command;  // null for items
  };

  void append(GtkMenuShell* shell, const MenuNode& node, GtkAccelGroup* accel);
  void bind(GtkWidget* item, std::string id, const char* editing_command);
  static void on_activate(GtkMenuItem* item, gpointer data);
  // Sets a check item's mark. GTK activates the item to do so: the activation is no pick.
  void set_active_quietly(GtkCheckMenuItem* item, bool active);

  Actions actions_;
  bool setting_mark_ = false;  // set_active_quietly is under way
  std::vector<std::unique_ptr<Binding>> bindings_;
  std::vector<SignalConnection> connections_;
  std::multimap<std::string, GRef<GtkWidget>> by_id_;
};

}  // namespace veltara::platform::gtk
