#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltara {

// One UTF-8 sequence as read at a position of a text.
struct Utf8Sequence {
  // The code point; U+FFFD for an ill-formed sequence.
  uint32_t code_point = 0;
  // The bytes it spans: 1 to 4 for a well-formed sequence; for an ill-formed one, its maximal
  // subpart (the longest start of it that a well-formed sequence could begin with, at least one
  // byte), which is what one U+FFFD replaces in Unicode's and the WHATWG's decoders.
  size_t length = 0;
  bool valid = false;
};

// Reads the sequence at text[at], which must be inside the text. Well-formed means as Unicode
// defines it: no overlong form, no surrogate (U+D800 to U+DFFF), nothing beyond U+10FFFF, and no
// sequence cut short by the end of the text.
Utf8Sequence decode_utf8(std::string_view text, size_t at);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace veltara
