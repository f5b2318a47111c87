#include "main/qel/text.hpp"

#include <cstdint>

namespace veltara::qel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `i`, or 0 with `bad` set to the number of bytes
// to replace.
size_t valid_sequence(std::string_view s, size_t i, size_t& bad) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const uint8_t c = byte(i + k);
    const uint8_t lo = k == 1 ? low : 0x80;
    const uint8_t hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) {
      bad = k;
      return 0;
    }
  }
  return length;
}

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
    size_t bad = 0;
    const size_t n = valid_sequence(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (size_t n = space_at_start(text)) text.remove_prefix(n);
  while (size_t n = space_at_end(text)) text.remove_suffix(n);
  return text;
}

}  // namespace veltara::qel
