#pragma once

#include <string>
#include <string_view>

namespace veltara::qel {

// Bytes decoded as UTF-8, each ill-formed sequence (its longest valid start, at least one byte)
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without its leading and trailing white space (Unicode's White_Space characters).
std::string_view trim(std::string_view text);

// Empty after trimming.
inline bool is_blank(std::string_view text) {
  return trim(text).empty();
}

}  // namespace veltara::qel
