#pragma once

#include <vector>

#include "main/bridge/dispatcher.hpp"
#include "main/bridge/window_access.hpp"

namespace veltara::scaling {

// ecrans_lister, echelle_info (sync); echelle_definir (task).
std::vector<bridge::WindowCommand> echelle_commands();

}  // namespace veltara::scaling
