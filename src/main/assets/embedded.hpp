#pragma once

#include <cstddef>
#include <span>

namespace veltara::assets {

// One page carried inside the executable, Brotli-compressed.
struct EmbeddedAsset {
  const char* path;  // "/index.html"
  const unsigned char* data;
  size_t size;
  size_t original_size;
};

// The table generated at build time.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace veltara::assets
