#include "platform/gtk/rendered_menu.hpp"

#include <webkit2/webkit2.h>

#include "platform/callback_guard.hpp"

namespace veltara::platform::gtk {

namespace {

struct StandardEntry {
  const char* label = nullptr;  // the shell's own text; not translated
  KeyCombo shortcut;            // when the model gives none
  const char* editing_command = nullptr;
};

const StandardEntry* standard_entry(MenuNode::Kind kind) {
  static const StandardEntry cut{"Cut", KeyCombo::ctrl("x"), WEBKIT_EDITING_COMMAND_CUT};
  static const StandardEntry copy{"Copy", KeyCombo::ctrl("c"), WEBKIT_EDITING_COMMAND_COPY};
  static const StandardEntry paste{"Paste", KeyCombo::ctrl("v"), WEBKIT_EDITING_COMMAND_PASTE};
  static const StandardEntry select_all{"Select All", KeyCombo::ctrl("a"),
                                        WEBKIT_EDITING_COMMAND_SELECT_ALL};
  switch (kind) {
    case MenuNode::Kind::cut:
      return &cut;
    case MenuNode::Kind::copy:
      return &copy;
    case MenuNode::Kind::paste:
      return &paste;
    case MenuNode::Kind::select_all:
      return &select_all;
    default:
      return nullptr;
  }
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, const KeyCombo& combo) {
  if (!accel || combo.empty()) return;
  const std::string accelerator = gtk_accelerator(combo);
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (key == 0) {
    std::fprintf(stderr, "[Shell] Raccourci illisible ignoré : %s\n", accelerator.c_str());
    return;
  }
  gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
}

}  // namespace

std::string gtk_accelerator(const KeyCombo& combo) {
  if (combo.empty()) return {};
  std::string text;
  if (combo.control) text += "<Control>";
  if (combo.shift) text += "<Shift>";
  if (combo.alt) text += "<Alt>";
  // One character goes by its key's name ("+" is "plus"); a key name is GTK's own already.
  const char* key = combo.key.c_str();
  const char* name = nullptr;
  if (g_utf8_validate(key, -1, nullptr) && g_utf8_strlen(key, -1) == 1)
    name = gdk_keyval_name(gdk_unicode_to_keyval(g_utf8_get_char(key)));
  return text + (name ? name : combo.key);
}

RenderedMenu::RenderedMenu(GtkMenuShell* shell, const MenuModel& model, GtkAccelGroup* accel,
                           Actions actions)
    : actions_(std::move(actions)) {
  for (const auto& node : model) append(shell, node, accel);
}

void RenderedMenu::append(GtkMenuShell* shell, const MenuNode& node, GtkAccelGroup* accel) {
  GtkWidget* item = nullptr;
  switch (node.kind) {
    case MenuNode::Kind::separator:
      item = gtk_separator_menu_item_new();
      break;
    case MenuNode::Kind::submenu: {
      item = gtk_menu_item_new_with_label(node.label.c_str());
      GtkWidget* menu = gtk_menu_new();
      if (accel) gtk_menu_set_accel_group(GTK_MENU(menu), accel);
      for (const auto& child : node.children) append(GTK_MENU_SHELL(menu), child, accel);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      if (!node.id.empty()) by_id_.emplace(node.id, GRef<GtkWidget>::retain(item));
      break;
    }
    case MenuNode::Kind::item:
      if (node.checkable) {
        item = gtk_check_menu_item_new_with_label(node.label.c_str());
        // Not bound yet: setting the first state is no pick.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
      } else {
        item = gtk_menu_item_new_with_label(node.label.c_str());
      }
      add_accelerator(item, accel, node.shortcut);
      bind(item, node.id, nullptr);
      if (!node.id.empty()) by_id_.emplace(node.id, GRef<GtkWidget>::retain(item));
      break;
    case MenuNode::Kind::cut:
    case MenuNode::Kind::copy:
    case MenuNode::Kind::paste:
    case MenuNode::Kind::select_all: {
      const StandardEntry* standard = standard_entry(node.kind);
      item =
          gtk_menu_item_new_with_label(node.label.empty() ? standard->label : node.label.c_str());
      add_accelerator(item, accel, node.shortcut.empty() ? standard->shortcut : node.shortcut);
      bind(item, {}, standard->editing_command);
      break;
    }
  }
  gtk_menu_shell_append(shell, item);
  gtk_widget_show_all(item);
}

void RenderedMenu::bind(GtkWidget* item, std::string id, const char* editing_command) {
  auto binding = std::make_unique<Binding>(Binding{this, std::move(id), editing_command});
  connections_.push_back(connect(item, "activate", &RenderedMenu::on_activate, binding.get()));
  bindings_.push_back(std::move(binding));
}

void RenderedMenu::on_activate(GtkMenuItem* item, gpointer data) {
  const auto* binding = static_cast<Binding*>(data);
  RenderedMenu* owner = binding->owner;
  if (owner->setting_mark_) return;
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    // GTK has just toggled the mark. The mark shows the state the application sets: it goes
    // back, and the pick reports the id; the application answers with the new state.
    auto* check = GTK_CHECK_MENU_ITEM(item);
    owner->set_active_quietly(check, !gtk_check_menu_item_get_active(check));
  }
  const Actions& actions = owner->actions_;
  // Called from GTK's C frames: nothing may unwind through them.
  guarded_void([&] {
    // Copies: a handler may replace this menu, and with it the binding and the actions.
    if (binding->editing_command) {
      auto edit = actions.edit;
      if (edit) edit(binding->editing_command);
    } else if (actions.item) {
      const std::string id = binding->id;
      auto handler = actions.item;
      handler(id);
    }
  });
}

bool RenderedMenu::set_label(const std::string& id, const std::string& text) {
  auto [first, last] = by_id_.equal_range(id);
  if (first == last) return false;
  for (auto it = first; it != last; ++it)
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second.get()), text.c_str());
  return true;
}

bool RenderedMenu::set_checked(const std::string& id, bool checked) {
  auto [first, last] = by_id_.equal_range(id);
  bool found = false;
  for (auto it = first; it != last; ++it) {
    if (!GTK_IS_CHECK_MENU_ITEM(it->second.get())) continue;
    set_active_quietly(GTK_CHECK_MENU_ITEM(it->second.get()), checked);
    found = true;
  }
  return found;
}

void RenderedMenu::set_active_quietly(GtkCheckMenuItem* item, bool active) {
  // gtk_check_menu_item_set_active activates the item when the state changes, and the item's
  // "activate" handler would report that as a pick.
  setting_mark_ = true;
  gtk_check_menu_item_set_active(item, active);
  setting_mark_ = false;
}

}  // namespace veltara::platform::gtk
