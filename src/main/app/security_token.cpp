#include "main/app/security_token.hpp"

#include <array>

namespace veltara::app {

std::string generate_security_token(platform::SecureRandom& random) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::array<unsigned char, kTokenLength> bytes{};
  if (!random.fill(bytes)) return {};
  std::string token;
  token.reserve(kTokenLength);
  // 64 symbols: the low six bits of a uniform byte are a uniform draw.
  for (unsigned char b : bytes) token.push_back(kAlphabet[b & 0x3F]);
  bytes.fill(0);
  return token;
}

}  // namespace veltara::app
