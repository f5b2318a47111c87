#include "base/utf8.hpp"

namespace veltara {

Utf8Sequence decode_utf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  constexpr Utf8Sequence kIllFormed{0xFFFD, 1, false};
  // The second byte's range excludes the overlong forms (E0, F0), the surrogates (ED) and what
  // lies beyond U+10FFFF (F4); the lead bytes C0, C1 and F5 to FF start nothing.
  size_t length = 0;
  uint32_t code_point = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kIllFormed;
  }
  for (size_t k = 1; k < length; ++k) {
    const bool inside = at + k < text.size();
    const uint8_t next = inside ? byte(at + k) : 0;
    if (!inside || next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
      return {kIllFormed.code_point, k, false};
    }
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = decode_utf8(bytes, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

}  // namespace veltara
