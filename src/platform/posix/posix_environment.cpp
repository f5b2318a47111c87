#include "platform/posix/posix_environment.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/posix/private_temp.hpp"

namespace veltara::platform::posix {
namespace {

std::optional<std::string> raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> xdg(const char* variable, const char* home_relative) {
  if (auto value = raw(variable); value && !value->empty() && (*value)[0] == '/') return value;
  if (auto home = raw("HOME"); home && !home->empty()) return *home + "/" + home_relative;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

PosixEnvironment::PosixEnvironment() : exe_(running_executable()) {}

std::optional<std::string> PosixEnvironment::get(const std::string& name) const {
  if (auto value = raw(name.c_str())) return value;
  if (name == "LOCALAPPDATA") return xdg("XDG_DATA_HOME", ".local/share");
  if (name == "APPDATA") return xdg("XDG_CONFIG_HOME", ".config");
  // The two program roots: add-on software of its own folder, and the local prefix.
  if (name == "ProgramFiles") return std::string("/opt");
  if (name == "ProgramFiles(x86)") return std::string("/usr/local");
  return std::nullopt;
}

std::filesystem::path PosixEnvironment::temp_dir() const {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

Result<std::filesystem::path> PosixEnvironment::private_temp_dir() const {
  return private_temp_root(temp_dir());
}

std::filesystem::path PosixEnvironment::current_dir() const {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : dir;
}

}  // namespace veltara::platform::posix
