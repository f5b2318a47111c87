#pragma once

#include <array>

namespace veltara::app {

// The embedded application configuration.
inline constexpr const char* kProductName = "veltara_lite";
inline constexpr const char* kVersion = VELTARA_VERSION;
inline constexpr const char* kIdentifier = "com.veltara.app";
// The application's icon, rendered at build time into the application folder (32, 128 plain and
// double density, 256 and 512 pixels). Windows get the sizes up to 256: with the 512 pixel one
// the window property would exceed what an X server takes in one request, and GTK would then set
// none at all.
inline constexpr std::array<const char*, 3> kWindowIconFiles = {
    "icons/256x256.png", "icons/128x128.png", "icons/32x32.png"};
inline constexpr const char* kTrayIconFile = "icons/128x128.png";

}  // namespace veltara::app
