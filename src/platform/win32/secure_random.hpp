#pragma once

#include "platform/random.hpp"

namespace veltara::platform::win32 {

// The system's preferred random generator (BCryptGenRandom).
class BCryptRandom : public SecureRandom {
 public:
  bool fill(std::span<unsigned char> out) override;
};

}  // namespace veltara::platform::win32
