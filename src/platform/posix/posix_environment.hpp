#pragma once

#include "platform/environment.hpp"

namespace veltara::platform::posix {

// The process environment, with the Windows per-user folders mapped to the XDG ones when the
// variables themselves are not set: LOCALAPPDATA -> $XDG_DATA_HOME (~/.local/share),
// APPDATA -> $XDG_CONFIG_HOME (~/.config).
class PosixEnvironment : public Environment {
 public:
  PosixEnvironment();
  std::optional<std::string> get(const std::string& name) const override;
  std::optional<std::filesystem::path> executable_path() const override { return exe_; }
  std::filesystem::path temp_dir() const override;
  std::filesystem::path current_dir() const override;

 private:
  std::optional<std::filesystem::path> exe_;
};

}  // namespace veltara::platform::posix
