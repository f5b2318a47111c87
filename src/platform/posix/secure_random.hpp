#pragma once

#include "platform/random.hpp"

namespace veltara::platform::posix {

// OpenSSL's CSPRNG, seeded by the kernel.
class OpenSslRandom : public SecureRandom {
 public:
  bool fill(std::span<unsigned char> out) override;
};

}  // namespace veltara::platform::posix
