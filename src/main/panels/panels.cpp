#include "main/panels/panels.hpp"

#include "base/try.hpp"

#include <algorithm>
#include <memory>

namespace veltara::panels {
namespace {

// RFC 3986's unreserved characters, the only ones a query value may carry unescaped everywhere.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

Error unknown_window(const std::string& label) {
  return make_error("Fenetre inconnue : " + label);
}

// The panel commands reach the four panel slots and nothing else: the main window and the splash
// have their own close, move and quit paths, which these commands must not bypass.
Result<void> panel_label(const std::string& label) {
  if (is_panel_slot(label)) return {};
  return make_error("Pas une fenetre de panneau : " + label);
}

}  // namespace

Json geometry_json(const std::optional<Geometry>& g) {
  if (!g) return Json(nullptr);
  return Json::array({g->x, g->y, g->width, g->height});
}

bool is_panel_slot(std::string_view label) {
  return window_kind(label) == &kPanelWindow;
}

std::optional<std::string> first_free_slot(const std::function<bool(const std::string&)>& busy) {
  for (const char* slot : kPanelSlots) {
    if (!busy(slot)) return std::string(slot);
  }
  return std::nullopt;
}

std::string encode_panel_list(const std::vector<std::string>& panneaux) {
  std::string joined;
  for (size_t i = 0; i < panneaux.size(); ++i) {
    if (i > 0) joined += ',';
    joined += panneaux[i];
  }
  if (joined.empty()) return {};
  // Every byte of the UTF-8 text but the unreserved ones as %XX, upper-case hex digits.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(joined.size() * 3);
  for (const char ch : joined) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      escaped.push_back(ch);
    } else {
      escaped += {'%', kHex[c >> 4], kHex[c & 0x0F]};
    }
  }
  return escaped;
}

Result<std::string> panel_url(const std::vector<std::string>& panneaux) {
  // The page is a fixed absolute address and the list is fully escaped: the result is always a
  // valid URL.
  return std::string(kPanelWindow.page) + "?p=" + encode_panel_list(panneaux);
}

Result<std::string> open_panel(platform::WebShell& shell, const std::vector<std::string>& panneaux,
                               const std::optional<Geometry>& geometrie) {
  if (panneaux.empty()) return make_error("Aucun panneau demande");
  auto slot = first_free_slot([&](const std::string& label) { return shell.has_window(label); });
  if (!slot) {
    return make_error("Les " + std::to_string(kPanelSlots.size()) +
                      " emplacements de fenetre sont occupes");
  }
  auto url = panel_url(panneaux);
  if (!url) return failure(url);

  platform::WindowSpec desc = window_spec(kPanelWindow, *slot);
  desc.page = *url;
  VELTARA_TRY(shell.create_window(desc));
  if (geometrie) {
    // A requested geometry is best effort: a failure leaves the window where it is. Where the
    // window system places windows itself, only the size applies.
    (void)shell.set_inner_size_physical(
        *slot, static_cast<uint32_t>(std::max(geometrie->width, kPanelMinSide)),
        static_cast<uint32_t>(std::max(geometrie->height, kPanelMinSide)));
    if (shell.places_windows()) (void)shell.set_position(*slot, geometrie->x, geometrie->y);
  }
  VELTARA_TRY(shell.show(*slot));
  return *slot;
}

Result<void> close_panel(platform::WebShell& shell, const std::string& label) {
  if (auto panel = panel_label(label); !panel) return panel;
  if (!shell.has_window(label)) return {};
  return shell.close(label);
}

Result<void> move_panel(platform::WebShell& shell, const std::string& label, int32_t x, int32_t y) {
  if (auto panel = panel_label(label); !panel) return panel;
  if (!shell.has_window(label)) return unknown_window(label);
  // Answering success for a move that cannot happen would leave the page believing the window
  // stands where it asked.
  if (!shell.places_windows()) return make_error(kMoveUnavailable);
  return shell.set_position(label, x, y);
}

std::vector<std::string> list_panels(const platform::WebShell& shell) {
  std::vector<std::string> open;
  for (const char* slot : kPanelSlots) {
    if (shell.has_window(slot)) open.emplace_back(slot);
  }
  return open;
}

Result<Geometry> panel_geometry(const platform::WebShell& shell, const std::string& label) {
  VELTARA_TRY(panel_label(label));
  if (!shell.has_window(label)) return unknown_window(label);
  auto position = shell.outer_position(label);
  if (!position) return make_error("Geometrie indisponible");
  auto size = shell.inner_size(label);
  if (!size) return make_error("Geometrie indisponible");
  return Geometry{position->x, position->y, static_cast<int32_t>(size->width),
                  static_cast<int32_t>(size->height)};
}

bool on_panel_window_event(platform::WebShell& shell, const std::string& label,
                           const platform::WindowEvent& event) {
  if (!is_panel_slot(label)) return false;
  if (event.kind != platform::WindowEventKind::close_requested) return false;
  std::optional<Geometry> last;
  if (auto g = panel_geometry(shell, label)) last = *g;
  Json payload = Json::object();
  payload["label"] = label;
  payload["geometrie"] = geometry_json(last);
  // Without a "main" window the event goes nowhere.
  (void)shell.emit_to(kMainLabel, kPanelClosedEvent, payload.dump());
  return false;
}

}  // namespace veltara::panels
