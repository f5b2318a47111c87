#include "platform/gtk/rendered_menu.hpp"

#include <webkit2/webkit2.h>

#include "platform/callback_guard.hpp"

namespace veltara::platform::gtk {

namespace {

struct StandardEntry {
  const char* label;        // the shell's own text; not translated
  const char* accelerator;  // the shortcut when the model gives none
  const char* editing_command;
};

const StandardEntry* standard_entry(MenuNode::Kind kind) {
  static const StandardEntry cut{"Cut", "<Control>x", WEBKIT_EDITING_COMMAND_CUT};
  static const StandardEntry copy{"Copy", "<Control>c", WEBKIT_EDITING_COMMAND_COPY};
  static const StandardEntry paste{"Paste", "<Control>v", WEBKIT_EDITING_COMMAND_PASTE};
  static const StandardEntry select_all{"Select All", "<Control>a",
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

void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, const std::string& accelerator) {
  if (!accel || accelerator.empty()) return;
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
      item = gtk_menu_item_new_with_label(node.label.c_str());
      add_accelerator(item, accel, node.accelerator);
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
      add_accelerator(item, accel,
                      node.accelerator.empty() ? standard->accelerator : node.accelerator);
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

void RenderedMenu::on_activate(GtkMenuItem*, gpointer data) {
  const auto* binding = static_cast<Binding*>(data);
  const Actions& actions = binding->owner->actions_;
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

}  // namespace veltara::platform::gtk
