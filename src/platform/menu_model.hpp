#pragma once

#include <string>
#include <vector>

namespace veltara::platform {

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
  std::string id;           // items and submenus
  std::string label;        // items and submenus; standard entries use the toolkit's own when empty
  std::string accelerator;  // e.g. "<Control>x"; empty for none
  std::vector<MenuNode> children;

  static MenuNode item(std::string id, std::string label) {
    return {Kind::item, std::move(id), std::move(label), {}, {}};
  }
  static MenuNode submenu(std::string id, std::string label, std::vector<MenuNode> children) {
    return {Kind::submenu, std::move(id), std::move(label), {}, std::move(children)};
  }
  static MenuNode separator() { return {Kind::separator, {}, {}, {}, {}}; }
  static MenuNode standard(Kind kind, std::string label, std::string accelerator) {
    return {kind, {}, std::move(label), std::move(accelerator), {}};
  }
};

// The top level of a menu bar or of a tray menu.
using MenuModel = std::vector<MenuNode>;

}  // namespace veltara::platform
