#pragma once

#include "platform/menu_model.hpp"

namespace veltara::app {

// The tray's menu: fixed French labels, whatever the configured language.
platform::MenuModel tray_menu();

}  // namespace veltara::app
