#pragma once

#include "platform/environment.hpp"

namespace veltara::platform::win32 {

// The process environment, with the per-user and program folders taken from the shell's known
// folders when their variables are not set: LOCALAPPDATA (FOLDERID_LocalAppData), APPDATA
// (FOLDERID_RoamingAppData), ProgramFiles (FOLDERID_ProgramFiles) and ProgramFiles(x86)
// (FOLDERID_ProgramFilesX86).
class Win32Environment : public Environment {
 public:
  Win32Environment();

  std::optional<std::string> get(const std::string& name) const override;
  std::optional<std::filesystem::path> executable_path() const override { return exe_; }
  // GetTempPathW: by default under the user's profile
  // (%LOCALAPPDATA%\Temp), which other users cannot enter.
  std::filesystem::path temp_dir() const override;
  Result<std::filesystem::path> private_temp_dir() const override;
  std::filesystem::path current_dir() const override;

 private:
  std::optional<std::filesystem::path> exe_;
};

// One known folder by its name in the environment ("LOCALAPPDATA", "APPDATA", "ProgramFiles",
// "ProgramFiles(x86)"); nothing for other names or when the system has none.
std::optional<std::filesystem::path> known_folder(const std::string& variable);

}  // namespace veltara::platform::win32
