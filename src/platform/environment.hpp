#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veltara::platform {

// Process environment and well-known places. Names are the Windows ones the application speaks
// ("LOCALAPPDATA", "APPDATA", "ProgramFiles"...); each platform maps them to its own folders.
class Environment {
 public:
  virtual ~Environment() = default;

  // The variable's value; nothing when it is unset or not valid UTF-8.
  virtual std::optional<std::string> get(const std::string& name) const = 0;

  // Full path of the running executable, resolved once at start-up.
  virtual std::optional<std::filesystem::path> executable_path() const = 0;

  // The system's temporary folder.
  virtual std::filesystem::path temp_dir() const = 0;

  // The process's current folder.
  virtual std::filesystem::path current_dir() const = 0;
};

}  // namespace veltara::platform
