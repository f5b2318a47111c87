/*
 * Checks the security token's form, its even spread over the alphabet and its behaviour without
 * entropy, using the platform's real random source for the first and a controllable fake for the
 * others.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "fake_platform.hpp"
#include "main/app/security_token.hpp"
#ifdef _WIN32
#include "platform/win32/secure_random.hpp"
#else
#include "platform/posix/secure_random.hpp"
#endif

namespace veltara {
namespace {

#ifdef _WIN32
using SystemRandom = platform::win32::BCryptRandom;
#else
using SystemRandom = platform::posix::OpenSslRandom;
#endif

TEST(SecurityToken, Is43UrlSafeCharactersAndNewEachTime) {
  SystemRandom random;
  const std::string a = app::generate_security_token(random);
  const std::string b = app::generate_security_token(random);
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]{43}"))) << a;
  EXPECT_TRUE(std::regex_match(b, std::regex("[A-Za-z0-9_-]{43}"))) << b;
  EXPECT_NE(a, b);
}

TEST(SecurityToken, UsesEverySymbolOfTheAlphabetWithoutBias) {
  // Every byte value maps onto one of 64 symbols, four bytes per symbol.
  fakes::FakeRandom random;
  std::map<char, int> counts;
  for (int i = 0; i < 256; ++i) {
    for (char c : app::generate_security_token(random)) ++counts[c];
  }
  ASSERT_EQ(counts.size(), 64u);
  // 256 tokens of 43 characters make 11008, or 172 for each of the 64 symbols. The exact count
  // needs a fake that hands out all byte values equally often.
  for (const auto& [symbol, n] : counts) EXPECT_EQ(n, 256 * 43 / 64) << symbol;
}

TEST(SecurityToken, AFailingEntropySourceGivesNoToken) {
  fakes::FakeRandom random;
  random.source = [](std::span<unsigned char>) { return false; };
  // The failure shows as an empty string, not an exception, so callers have to test for it.
  EXPECT_TRUE(app::generate_security_token(random).empty());
}

}  // namespace
}  // namespace veltara
