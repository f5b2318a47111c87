#pragma once

#include "platform/menu_model.hpp"

namespace veltara::app {

// The ids of the tray menu's items, as the tray reports a pick.
inline constexpr const char* kTrayOpenItem = "plateau_ouvrir";
inline constexpr const char* kTrayQuitItem = "plateau_quitter";

// The tray's menu: fixed French labels, whatever the configured language.
platform::MenuModel tray_menu();

}  // namespace veltara::app
