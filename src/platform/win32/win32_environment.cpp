#include "platform/win32/win32_environment.hpp"

#include <windows.h>
// windows.h first: the shell headers use its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>

#include "platform/win32/text.hpp"

namespace veltara::platform::win32 {

std::optional<std::filesystem::path> known_folder(const std::string& variable) {
  const KNOWNFOLDERID* id = nullptr;
  if (variable == "LOCALAPPDATA") {
    id = &FOLDERID_LocalAppData;
  } else if (variable == "APPDATA") {
    id = &FOLDERID_RoamingAppData;
  } else if (variable == "ProgramFiles") {
    id = &FOLDERID_ProgramFiles;
  } else if (variable == "ProgramFiles(x86)") {
    id = &FOLDERID_ProgramFilesX86;
  } else {
    return std::nullopt;
  }
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && path != nullptr && path[0] != L'\0') out = std::filesystem::path(path);
  CoTaskMemFree(path);
  return out;
}

Win32Environment::Win32Environment() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return;
    if (n < buffer.size()) {
      buffer.resize(n);
      exe_ = std::filesystem::path(buffer);
      return;
    }
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
}

std::optional<std::string> Win32Environment::get(const std::string& name) const {
  const auto wide_name = to_wide(name);
  if (!wide_name || wide_name->empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) break;
      return std::string();  // set and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return to_utf8(value);  // not valid Unicode: as if unset
    }
    value.resize(n);  // n counts the terminating null here
  }
  // Unset: the per-user and program folders still have their known places.
  if (auto folder = known_folder(name)) return to_utf8(folder->native());
  return std::nullopt;
}

std::filesystem::path Win32Environment::temp_dir() const {
  std::error_code ec;
  auto path = std::filesystem::temp_directory_path(ec);  // GetTempPathW
  return ec ? std::filesystem::path(L"C:\\Windows\\Temp") : path;
}

Result<std::filesystem::path> Win32Environment::private_temp_dir() const {
  // The user's temporary folder lies in the user's profile, which other users cannot enter.
  return temp_dir();
}

std::filesystem::path Win32Environment::current_dir() const {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(L".") : path;
}

}  // namespace veltara::platform::win32
