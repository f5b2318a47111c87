#pragma once

#include <cstddef>
#include <span>

namespace veltara::platform {

// Cryptographically secure random bytes from the operating system's entropy source.
class SecureRandom {
 public:
  virtual ~SecureRandom() = default;
  // Fills the buffer; returns false if the source failed.
  virtual bool fill(std::span<unsigned char> out) = 0;
};

}  // namespace veltara::platform
