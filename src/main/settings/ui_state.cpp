#include "main/settings/ui_state.hpp"

#include <system_error>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/try.hpp"

namespace veltara::settings {

Result<UiState> parse_ui_state(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return failure(parsed);
  const Json& doc = *parsed;
  if (!doc.is_object()) return make_error("invalid type: expected a JSON object");
  UiState state;
  for (auto [key, field] : {std::pair{"minimize_on_close", &UiState::minimize_on_close},
                            std::pair{"close_behavior_asked", &UiState::close_behavior_asked}}) {
    if (auto it = doc.find(key); it != doc.end()) {
      if (!it->is_boolean()) return make_error(std::string("invalid type for `") + key + "`");
      state.*field = it->get<bool>();
    }
  }
  if (auto it = doc.find("close_behavior"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return make_error("invalid type for `close_behavior`");
    state.close_behavior = it->get<std::string>();
  }
  return state;
}

std::string serialize_ui_state(const UiState& state) {
  Json j = Json::object();
  j["minimize_on_close"] = state.minimize_on_close;
  j["close_behavior_asked"] = state.close_behavior_asked;
  j["close_behavior"] = state.close_behavior ? Json(*state.close_behavior) : Json(nullptr);
  return dump_pretty(j);
}

UiState UiStateFile::load() const {
  auto text = files::read_text(path_);
  if (!text) return {};
  auto state = parse_ui_state(*text);
  return state ? *state : UiState{};
}

Result<void> UiStateFile::save(const UiState& state) const {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);  // the write reports failures
  return files::write_atomic(path_, serialize_ui_state(state));
}

std::string UiStateFile::effective_close_behavior() const {
  const UiState state = load();
  if (state.close_behavior == "zone") return "zone";
  if (state.close_behavior == "quitter") return "quitter";
  return state.minimize_on_close ? "zone" : "quitter";
}

Result<void> UiStateFile::set_minimize_to_tray(bool enabled) const {
  UiState state = load();
  state.minimize_on_close = enabled;
  return save(state);
}

Result<void> UiStateFile::set_close_behavior_asked(bool asked) const {
  UiState state = load();
  state.close_behavior_asked = asked;
  return save(state);
}

Result<std::string> UiStateFile::set_close_behavior(const std::string& mode) const {
  const std::string value = mode == "zone" ? "zone" : "quitter";
  UiState state = load();
  state.close_behavior = value;
  state.minimize_on_close = value == "zone";
  VELTARA_TRY(save(state));
  console::out("[App] Comportement a la fermeture : " + value);
  return value;
}

}  // namespace veltara::settings
