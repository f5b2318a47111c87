#include "base/json.hpp"

#include <set>
#include <vector>

namespace veltara {

Result<Json> parse_json_strict(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return make_error("expected value at line 1 column 1 (byte-order mark)");
  }
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!seen.empty() && !seen.back().insert(key).second && duplicate.empty()) duplicate = key;
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    if (!duplicate.empty()) return make_error("duplicate field `" + duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return make_error(e.what());
  }
}

std::string dump_pretty(const Json& value) {
  return value.dump(2);
}

}  // namespace veltara
