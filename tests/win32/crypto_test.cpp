#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/sha256.hpp"
#include "platform/win32/secure_random.hpp"

namespace veltara::win32_tests {
namespace {

std::string hex(const platform::Sha256::Digest& digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : digest) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

std::span<const unsigned char> bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(BCryptSha256, KnownVectorsInOneAndManyPieces) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                        {std::string(1000000, 'a'),
                         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
  for (const auto& c : cases) {
    platform::Sha256 whole;
    whole.update(bytes(c.message));
    const auto digest = whole.finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(hex(*digest), c.digest);

    platform::Sha256 pieces;
    for (size_t at = 0; at < c.message.size(); at += 7777) {
      pieces.update(bytes(std::string_view(c.message).substr(at, 7777)));
    }
    EXPECT_EQ(hex(*pieces.finish()), c.digest);
  }
}

TEST(BCryptSha256, TheDigestIsTakenOnce) {
  platform::Sha256 hash;
  hash.update(bytes("abc"));
  ASSERT_TRUE(hash.finish().has_value());
  hash.update(bytes("more"));
  EXPECT_EQ(hash.finish(), std::nullopt);
}

TEST(BCryptRandom, FillsWithFreshBytes) {
  platform::win32::BCryptRandom random;
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string buffer(32, '\0');
    ASSERT_TRUE(random.fill({reinterpret_cast<unsigned char*>(buffer.data()), buffer.size()}));
    seen.insert(buffer);
  }
  EXPECT_EQ(seen.size(), 8u);
  // A large buffer is filled to its end, with every byte value about equally often.
  std::vector<unsigned char> large(1 << 20, 0);
  ASSERT_TRUE(random.fill(large));
  size_t counts[256] = {};
  for (const unsigned char byte : large) ++counts[byte];
  for (const size_t count : counts) EXPECT_GT(count, (large.size() / 256) / 2);
  EXPECT_TRUE(random.fill({}));
}

}  // namespace
}  // namespace veltara::win32_tests
