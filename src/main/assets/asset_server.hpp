#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "main/assets/embedded.hpp"
#include "main/common/backend_address.hpp"
#include "platform/webshell.hpp"

namespace veltara::assets {

// The embedded pages may reach the backend's origin (images, requests, web sockets) and nothing
// else outside themselves.
inline constexpr const char* kContentSecurityPolicy =
    joined<"default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' "
           "'unsafe-inline'; img-src 'self' data: blob: ",
           backend_address::kOrigin, "; connect-src 'self' ", backend_address::kOrigin, " ",
           backend_address::kWebSocketOrigin, "; font-src 'self' data:">.c_str();

// Serves the embedded pages by path. A path that is not embedded falls back to path + ".html",
// then path + "/index.html", then "/index.html". Paths that try to leave the embedded set
// ("..", encoded separators, backslashes, NUL) are refused with 400.
class AssetServer {
 public:
  explicit AssetServer(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  platform::AssetResponse serve(std::string_view request_path) const;

  // The decompressed content of an exact path, if embedded.
  std::optional<std::string> read(std::string_view path) const;

 private:
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> assets_;
};

std::string mime_type_for(std::string_view path);

}  // namespace veltara::assets
