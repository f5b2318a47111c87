#include "main/app/tray_menu.hpp"

namespace veltara::app {

platform::MenuModel tray_menu() {
  return {platform::MenuNode::item("plateau_ouvrir", "Ouvrir Veltara"),
          platform::MenuNode::separator(), platform::MenuNode::item("plateau_quitter", "Quitter")};
}

}  // namespace veltara::app
