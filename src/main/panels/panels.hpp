#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "main/panels/window_kinds.hpp"
#include "platform/webshell.hpp"

// Detached panel windows: the slots of the panel kind (window_kinds.hpp), each a window on the
// backend's panel page. The window system's set of open windows is the only record of which slots
// are busy.
namespace veltara::panels {

inline constexpr int32_t kPanelMinSide = 200;  // physical pixels, when a geometry is given
inline constexpr const char* kPanelClosedEvent = "fenetre-panneau-fermee";
// The answer to a move where the window system places windows itself. A geometry read there
// fails with "Geometrie indisponible", since a window's position cannot be read either.
inline constexpr const char* kMoveUnavailable =
    "Deplacement impossible : le systeme de fenetres place lui-meme les fenetres";

// Outer position (the frame's top-left corner) and inner size, physical pixels.
struct Geometry {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

Json geometry_json(const std::optional<Geometry>& geometry);

bool is_panel_slot(std::string_view label);

// The first slot without a window, in slot order.
std::optional<std::string> first_free_slot(const std::function<bool(const std::string&)>& busy);

// The panels joined with "," and percent-encoded over their UTF-8 bytes (only A-Z a-z 0-9 - . _ ~
// stay, hex digits upper-case).
std::string encode_panel_list(const std::vector<std::string>& panneaux);

// The panel page's address for the given panels, checked by a URL parser.
Result<std::string> panel_url(const std::vector<std::string>& panneaux);

// The commands' bodies, each run on the UI thread.
Result<std::string> open_panel(platform::WebShell& shell, const std::vector<std::string>& panneaux,
                               const std::optional<Geometry>& geometrie);
Result<void> close_panel(platform::WebShell& shell, const std::string& label);
Result<void> move_panel(platform::WebShell& shell, const std::string& label, int32_t x, int32_t y);
std::vector<std::string> list_panels(const platform::WebShell& shell);
Result<Geometry> panel_geometry(const platform::WebShell& shell, const std::string& label);

// The panel windows' share of the window-event handler: on a slot's close request, tells "main"
// where the window stood. Never cancels the close; false for windows that are not panels.
bool on_panel_window_event(platform::WebShell& shell, const std::string& label,
                           const platform::WindowEvent& event);

}  // namespace veltara::panels
