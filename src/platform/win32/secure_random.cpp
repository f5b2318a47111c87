/*
 * Fills a buffer with random bytes from the system's generator; after false, part of it may
 * already be filled.
 */
#include "platform/win32/secure_random.hpp"

#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

namespace veltara::platform::win32 {

bool BCryptRandom::fill(std::span<unsigned char> out) {
  while (!out.empty()) {
    // ULONG has 32 bits, so longer buffers go in pieces.
    const ULONG n = out.size() > 0x40000000u ? 0x40000000u : static_cast<ULONG>(out.size());
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out = out.subspan(n);
  }
  return true;
}

}  // namespace veltara::platform::win32
