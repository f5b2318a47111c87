#pragma once

#include "platform/environment.hpp"

namespace veltara::platform::posix {

// The running executable's path, as the system gives it (/proc/self/exe); nothing when it cannot.
std::optional<std::filesystem::path> running_executable();

// The process environment, with the Windows per-user folders mapped to the XDG ones when the
// variables themselves are not set: LOCALAPPDATA -> $XDG_DATA_HOME (~/.local/share),
// APPDATA -> $XDG_CONFIG_HOME (~/.config), ProgramFiles -> /opt, ProgramFiles(x86) -> /usr/local.
class PosixEnvironment : public Environment {
 public:
  PosixEnvironment();
  std::optional<std::string> get(const std::string& name) const override;
  std::optional<std::filesystem::path> executable_path() const override { return exe_; }
  std::filesystem::path temp_dir() const override;
  // <temp>/veltara-<uid>, 0700 (see private_temp.hpp).
  Result<std::filesystem::path> private_temp_dir() const override;
  std::filesystem::path current_dir() const override;

 private:
  std::optional<std::filesystem::path> exe_;
};

}  // namespace veltara::platform::posix
