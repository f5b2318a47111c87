#include <openssl/evp.h>

#include "platform/sha256.hpp"

namespace veltara::platform {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  bool failed = false;
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  state_->failed =
      state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const unsigned char> bytes) {
  if (state_->failed || bytes.empty()) return;
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) state_->failed = true;
}

std::optional<Sha256::Digest> Sha256::finish() {
  if (state_->failed) return std::nullopt;
  state_->failed = true;  // once only
  Digest digest{};
  unsigned size = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &size) != 1 || size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace veltara::platform
