#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include "platform/sha256.hpp"

namespace veltara::platform {

namespace {

// The SHA-256 provider, opened once for the process (providers are thread-safe) and kept open.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return h;
  }();
  return handle;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const BCRYPT_ALG_HANDLE alg = provider();
  state_->failed = alg == nullptr ||
                   !BCRYPT_SUCCESS(BCryptCreateHash(alg, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const unsigned char> bytes) {
  while (!state_->failed && !bytes.empty()) {
    const ULONG n = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<ULONG>(bytes.size());
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), n, 0))) {
      state_->failed = true;
    }
    bytes = bytes.subspan(n);
  }
}

std::optional<Sha256::Digest> Sha256::finish() {
  if (state_->failed) return std::nullopt;
  state_->failed = true;  // once only
  Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0))) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace veltara::platform
