#pragma once

#include <cstddef>
#include <string>

#include "platform/random.hpp"

namespace veltara::app {

// The per-run security token: 43 characters drawn uniformly from the URL-safe Base64 alphabet.
// Empty only if the entropy source failed.
std::string generate_security_token(platform::SecureRandom& random);

inline constexpr size_t kTokenLength = 43;

}  // namespace veltara::app
