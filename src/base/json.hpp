#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace veltara {

using Json = nlohmann::ordered_json;

// Parses one JSON document strictly: nothing may follow it, a byte-order mark is not allowed and
// a key given twice in one object is an error. The error text is the parser's.
Result<Json> parse_json_strict(std::string_view text);

// Serialises with two-space indentation and no line end after the last brace.
std::string dump_pretty(const Json& value);

}  // namespace veltara
