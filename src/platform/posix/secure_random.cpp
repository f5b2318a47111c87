#include "platform/posix/secure_random.hpp"

#include <openssl/rand.h>

#include <climits>

namespace veltara::platform::posix {

bool OpenSslRandom::fill(std::span<unsigned char> out) {
  if (out.size() > static_cast<size_t>(INT_MAX)) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace veltara::platform::posix
