#include "main/app/tray_menu.hpp"

namespace veltara::app {

platform::MenuModel tray_menu() {
  return {platform::MenuNode::item(kTrayOpenItem, "Ouvrir Veltara"),
          platform::MenuNode::separator(), platform::MenuNode::item(kTrayQuitItem, "Quitter")};
}

}  // namespace veltara::app
