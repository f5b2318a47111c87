// The string literals that carry event names and payloads into pages.

#include "platform/page_script.hpp"

#include <gtest/gtest.h>

namespace veltara::platform {
namespace {

TEST(JsStringLiteral, EscapesEverythingThatCouldEndTheLiteralOrTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", R"("plain text")"}, {"\"\\", R"("\"\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"}, {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f", R"("\u007f")"},           {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xC3\xA9", R"("\u00e9")"},       {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(js_string_literal(text), literal) << text;
}

TEST(JsStringLiteral, ReplacesMalformedUtf8WithTheReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate code point
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xE2\x80", R"("\ufffd\ufffd")"},                      // cut short
      {"\xE2\x80\"", R"("\ufffd\ufffd\"")"},                  // a quote never hides in a sequence
      {"\xFF", R"("\ufffd")"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(js_string_literal(text), literal);
}

}  // namespace
}  // namespace veltara::platform
