#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "main/editions/edition.hpp"

namespace veltara::platform {
class Environment;
}

namespace veltara::backend {

// The backend executable's two file names, from the edition's backend_name: the target name
// (with the platform's target suffix) and the plain name (with the executable suffix only).
struct BackendFileNames {
  std::string target;
  std::string plain;
};

BackendFileNames backend_file_names(const editions::EditionManifest& edition);

// Pauses of the backend thread and of the shutdown; tests pass one that returns at once.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The real pause, used when no sleeper is given.
void sleep_for(const Sleeper& sleeper, std::chrono::milliseconds duration);

}  // namespace veltara::backend
