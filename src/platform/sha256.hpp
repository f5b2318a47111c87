#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>

namespace veltara::platform {

// Incremental SHA-256 from the system's own cryptography: OpenSSL's libcrypto on Linux, BCrypt on
// Windows. Linked in rather than injected: a digest has one right answer on every system.
class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds bytes to the message. Ignored once the digest has been taken or the system failed.
  void update(std::span<const unsigned char> bytes);
  // The digest of everything added; nothing when the system's implementation failed. Once only.
  std::optional<Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veltara::platform
