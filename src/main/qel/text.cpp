#include "main/qel/text.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace veltara::qel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the White_Space character at the start of `s` (0 when there is none).
size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<uint8_t>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    const auto d = static_cast<uint8_t>(s[1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const auto d = static_cast<uint8_t>(s[1]);
    const auto e = static_cast<uint8_t>(s[2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
    if (c == 0xE2 && d == 0x80 && ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF))
      return 3;                                         // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
  }
  return 0;
}

size_t space_at_end(std::string_view s) {
  for (size_t len : {1, 2, 3}) {
    if (s.size() >= len && space_at_start(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // An ill-formed sequence is replaced over its maximal subpart, not byte by byte.
    const Utf8Sequence sequence = decode_utf8(bytes, i);
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out.append(kReplacement);
    }
    i += sequence.length;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (size_t n = space_at_start(text)) text.remove_prefix(n);
  while (size_t n = space_at_end(text)) text.remove_suffix(n);
  return text;
}

}  // namespace veltara::qel
