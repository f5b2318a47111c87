#pragma once

#include <string>
#include <utility>
#include <vector>

namespace veltara::platform {

// A key combination, as the user presses it. Each toolkit spells it its own way: GTK as
// "<Control>x", Win32 as "Ctrl+X" in the item's text and an accelerator table entry.
struct KeyCombo {
  bool control = false;
  bool shift = false;
  bool alt = false;
  // The key: one character as its key is labelled in lower case ("x", "+"), or a key name
  // ("F5", "Delete", "Return"). Empty for none.
  std::string key;

  bool empty() const { return key.empty(); }
  bool operator==(const KeyCombo&) const = default;

  static KeyCombo ctrl(std::string key) { return {true, false, false, std::move(key)}; }
};

// A toolkit-neutral menu: the application builds it, each toolkit renders it.
struct MenuNode {
  enum class Kind {
    item,     // a clickable entry reported by id
    submenu,  // a titled list of children
    separator,
    cut,  // the standard editing entries act on the focused web view
    copy,
    paste,
    select_all,
  };

  Kind kind = Kind::item;
  std::string id;     // items and submenus
  std::string label;  // items and submenus; standard entries use the toolkit's own when empty
  KeyCombo shortcut;  // none when empty; standard entries use the toolkit's own then
  // Items only: a checkable item shows a check mark while `checked`. The mark shows the state the
  // application sets (at build time or through WebShell::set_menu_item_checked): picking the
  // item reports its id like any item and leaves the mark alone.
  bool checkable = false;
  bool checked = false;
  std::vector<MenuNode> children;

  static MenuNode item(std::string id, std::string label) {
    MenuNode node;
    node.id = std::move(id);
    node.label = std::move(label);
    return node;
  }
  static MenuNode check_item(std::string id, std::string label, bool checked) {
    MenuNode node = item(std::move(id), std::move(label));
    node.checkable = true;
    node.checked = checked;
    return node;
  }
  static MenuNode submenu(std::string id, std::string label, std::vector<MenuNode> children) {
    MenuNode node = item(std::move(id), std::move(label));
    node.kind = Kind::submenu;
    node.children = std::move(children);
    return node;
  }
  static MenuNode separator() {
    MenuNode node;
    node.kind = Kind::separator;
    return node;
  }
  static MenuNode standard(Kind kind, std::string label, KeyCombo shortcut) {
    MenuNode node;
    node.kind = kind;
    node.label = std::move(label);
    node.shortcut = std::move(shortcut);
    return node;
  }
};

// The top level of a menu bar or of a tray menu.
using MenuModel = std::vector<MenuNode>;

}  // namespace veltara::platform
