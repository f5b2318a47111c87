/*
 * Checks LIKE matching in the SQL manner, row by row. The pattern has to cover the whole text, so
 * a match in the middle needs a percent sign on both sides.
 */
#include "platform/like_pattern.hpp"

#include <gtest/gtest.h>

namespace veltara {
namespace {

TEST(LikeMatch, PercentIsAnyRunUnderscoreIsOneCharacterAndCaseIsIgnored) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  };
  // A run may be empty, so "uvicornmain:app" matches, while "main:application" fails once the
  // pattern ends in "main:app". For "abcabd" and "%abd" the first "ab" leads nowhere, and the
  // matcher has to try again further on.
  const Case cases[] = {
      {"python -m uvicorn main:app --port 8001", "%uvicorn%main:app%", true},
      {"/usr/bin/python3 /usr/local/bin/uvicorn main:app", "%uvicorn%main:app%", true},
      {"PYTHON -M UVICORN MAIN:APP", "%uvicorn%main:app%", true},
      {"uvicornmain:app", "%uvicorn%main:app%", true},
      {"python main:app uvicorn", "%uvicorn%main:app%", false},
      {"python -m uvicorn main:application", "%uvicorn%main:app", false},
      {"python -m uvicorn other:app", "%uvicorn%main:app%", false},
      {"python.exe -m app", "%-m app", true},
      {"python.exe -m app", "%-M APP%", true},
      {"python.exe", "python_exe", true},
      {"python.exe", "python__exe", false},
      {"", "%", true},
      {"", "_", false},
      {"", "%a%", false},
      {"abc", "abc", true},
      {"abcd", "abc", false},
      {"aXbXc", "a%c", true},
      {"abc", "a%c%", true},
      {"abcabd", "%abd", true},
      {"abcab", "%abd", false},
      {"Données", "donn%es", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::like_match(c.text, c.pattern), c.matches)
        << c.text << " LIKE " << c.pattern;
  }
}

}  // namespace
}  // namespace veltara
