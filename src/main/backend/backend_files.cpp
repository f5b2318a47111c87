#include "main/backend/backend_files.hpp"

#include <thread>

#include "platform/environment.hpp"
#include "platform/names.hpp"

namespace veltara::backend {

BackendFileNames backend_file_names(const editions::EditionManifest& edition) {
  return {edition.backend_name + std::string(platform::names::target_suffix),
          edition.backend_name + std::string(platform::names::executable_suffix)};
}

void sleep_for(const Sleeper& sleeper, std::chrono::milliseconds duration) {
  if (sleeper) {
    sleeper(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace veltara::backend
