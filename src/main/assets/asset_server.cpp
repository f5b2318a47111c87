#include "main/assets/asset_server.hpp"

#include <array>
#include <cstring>

#ifndef VELTARA_PAGES_STORED
#include <brotli/decode.h>
#endif

namespace veltara::assets {
namespace {

platform::AssetResponse with_policy(platform::AssetResponse response) {
  response.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes percent escapes; nothing when an escape is malformed or decodes to something that
// could change which file is meant.
std::optional<std::string> decode_path(std::string_view raw) {
  std::string_view path = raw.substr(0, raw.find_first_of("?#"));
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return std::nullopt;
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      if (c == '/' || c == '\\' || c == '\0' || c == '%') return std::nullopt;
      i += 2;
    }
    if (c == '\\' || c == '\0') return std::nullopt;
    out.push_back(c);
  }
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  // Reject dot segments and empty segments (which would make "//etc/passwd" look absolute).
  size_t start = 1;
  while (start <= out.size()) {
    const size_t end = std::min(out.find('/', start), out.size());
    const std::string_view segment(out.data() + start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    if (segment.empty() && end != out.size()) return std::nullopt;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : types) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

const EmbeddedAsset* AssetServer::find(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

std::optional<std::string> AssetServer::read(std::string_view path) const {
  const EmbeddedAsset* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  std::string out(asset->original_size, '\0');
#ifdef VELTARA_PAGES_STORED
  // Builds without Brotli carry the pages as they are.
  if (asset->size != out.size()) return std::nullopt;
  if (!out.empty()) std::memcpy(out.data(), asset->data, out.size());
#else
  size_t decoded = out.size();
  if (BrotliDecoderDecompress(asset->size, asset->data, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != out.size()) {
    return std::nullopt;
  }
#endif
  return out;
}

platform::AssetResponse AssetServer::serve(std::string_view request_path) const {
  const auto path = decode_path(request_path);
  if (!path) return with_policy({400, "text/plain", "Bad request", {}});

  std::string trimmed = *path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string candidates[] = {*path, trimmed + ".html", trimmed + "/index.html",
                                    "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto content = read(candidate)) {
      return with_policy({200, mime_type_for(candidate), std::move(*content), {}});
    }
  }
  return with_policy({404, "text/plain", "Not found", {}});
}

}  // namespace veltara::assets
