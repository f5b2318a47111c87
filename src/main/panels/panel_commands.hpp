#pragma once

#include <vector>

#include "main/bridge/dispatcher.hpp"
#include "main/bridge/window_access.hpp"

namespace veltara::panels {

// fenetre_panneau_ouvrir, _fermer, _deplacer (tasks); fenetres_panneaux_lister,
// fenetre_panneau_geometrie (sync).
std::vector<bridge::WindowCommand> panel_commands();

}  // namespace veltara::panels
