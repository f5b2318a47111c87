#pragma once

#include <filesystem>
#include <optional>

#include "platform/environment.hpp"

namespace veltara {

// The application folder: the folder the running executable lies in, where the installation puts
// the application's own files (the backend and its manifest, the edition manifest, the shipped
// configuration, the icons, the bundled tools and add-ons). Nothing when the executable's path is
// unknown: no other folder stands in for it, since the current folder may hold files that another
// local user put there, and nothing found there is ours to start or trust.
std::optional<std::filesystem::path> application_folder(const platform::Environment& env);

}  // namespace veltara
