#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veltara {
namespace {

struct Case {
  std::string text;
  uint32_t code_point;
  size_t length;
  bool valid;
};

TEST(DecodeUtf8, ReadsEachLengthUpToItsLimitsAndRejectsWhatUnicodeRules) {
  const Case cases[] = {
      {std::string(1, '\0'), 0, 1, true},
      {"A", 0x41, 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      // Overlong forms: the lead bytes C0 and C1 start nothing; E0 and F0 need a high enough
      // second byte.
      {"\xC0\xAF", 0xFFFD, 1, false},
      {"\xC1\xBF", 0xFFFD, 1, false},
      {"\xE0\x9F\xBF", 0xFFFD, 1, false},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      // Surrogates and what lies beyond U+10FFFF.
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xED\xBF\xBF", 0xFFFD, 1, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
      // A continuation byte without a lead.
      {"\x80", 0xFFFD, 1, false},
      {"\xBF\x41", 0xFFFD, 1, false},
      // Cut short, by the end of the text or by another byte: the start read so far is one
      // ill-formed sequence.
      {"\xC3", 0xFFFD, 1, false},
      {"\xE2\x80", 0xFFFD, 2, false},
      {"\xE2\x80\x41", 0xFFFD, 2, false},
      {"\xF0\x9F\x98", 0xFFFD, 3, false},
      {"\xF0\x9F\x98\xC3\xA9", 0xFFFD, 3, false},
      {"\xE2\x80\"", 0xFFFD, 2, false},
  };
  for (const auto& c : cases) {
    const Utf8Sequence sequence = decode_utf8(c.text, 0);
    EXPECT_EQ(sequence.code_point, c.code_point) << testing::PrintToString(c.text);
    EXPECT_EQ(sequence.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(sequence.valid, c.valid) << testing::PrintToString(c.text);
  }
}

TEST(DecodeUtf8, ReadsAtThePositionGivenAndNeverPastTheEnd) {
  const std::string text = "a\xC3\xA9\xE2\x82";
  EXPECT_EQ(decode_utf8(text, 1).code_point, 0xE9U);
  EXPECT_EQ(decode_utf8(text, 3).length, 2U);
  EXPECT_FALSE(decode_utf8(text, 3).valid);
  EXPECT_FALSE(decode_utf8(text.substr(0, 2), 1).valid);
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("Geochimie \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("ok\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80\xED\xB0\x80"));  // a surrogate pair spelt as UTF-8
  EXPECT_FALSE(is_valid_utf8("ok \xC0\x80 nul"));
}

}  // namespace
}  // namespace veltara
