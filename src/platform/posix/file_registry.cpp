/*
 * Stores string values as JSON objects in folder trees, one tree for each hive. Reads and writes
 * both turn the key into a path through key_file and match value names without regard to case.
 * Nothing is cached: each call parses the file again, so a change made by another process shows at
 * the next read. Writes go to the current user's tree only.
 */
#include "platform/posix/file_registry.hpp"

#include "platform/posix/posix_environment.hpp"
#include "platform/posix/private_temp.hpp"

#include <cstdlib>
#include <system_error>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace veltara::platform::posix {
namespace {

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A file that is missing, not strict JSON or not an object gives nothing, which readers treat as a
// key without values.
std::optional<Json> read_values(const std::filesystem::path& file) {
  auto text = files::read_all(file);
  if (!text) return std::nullopt;
  auto doc = parse_json_strict(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

std::filesystem::path env_or(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::filesystem::path(value) : fallback;
}

}  // namespace

FileRegistry::FileRegistry(std::filesystem::path current_user_root,
                           std::filesystem::path local_machine_root)
    : hkcu_(std::move(current_user_root)), hklm_(std::move(local_machine_root)) {}

FileRegistry FileRegistry::from_environment() {
  std::filesystem::path config;
  // A relative path counts as unset here; the registry would otherwise move with the working
  // directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    config = std::filesystem::path(home) / ".config";
  } else if (auto own = private_temp_root(PosixEnvironment().temp_dir())) {
    config = *own;  // never a folder that other users share
  } else {
    config = "/dev/null";  // no folder can be made under it: settings are neither read nor kept
  }
  return FileRegistry(env_or("VELTARA_REGISTRY_HKCU", config / "veltara" / "registry"),
                      env_or("VELTARA_REGISTRY_HKLM", "/etc/veltara/registry"));
}

// Splits the key at backslashes and appends each part in lower case: "Software\Veltara" gives
// <root>/software/veltara/values.json. For the last part find() returns npos, which min() turns
// into the key's length; start then passes that length and the loop ends.
std::optional<std::filesystem::path> FileRegistry::key_file(Hive hive,
                                                            const std::string& key) const {
  std::filesystem::path path = hive == Hive::current_user ? hkcu_ : hklm_;
  size_t start = 0;
  bool any = false;
  while (start <= key.size()) {
    const size_t end = std::min(key.find('\\', start), key.size());
    const std::string component = key.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;  // "Software\\\\Veltara" and a trailing '\' are tolerated
    if (component == "." || component == ".." || component.find('/') != std::string::npos ||
        component.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    path /= lower(component);
    any = true;
  }
  // A key of nothing but backslashes is refused too, so no values file lies directly in the hive's
  // root.
  if (!any) return std::nullopt;
  return path / "values.json";
}

std::optional<std::string> FileRegistry::read_string(Hive hive, const std::string& key,
                                                     const std::string& value) const {
  const auto file = key_file(hive, key);
  if (!file) return std::nullopt;
  const auto values = read_values(*file);
  if (!values) return std::nullopt;
  const std::string wanted = lower(value);
  for (const auto& [name, data] : values->items()) {
    if (lower(name) == wanted && data.is_string()) return data.get<std::string>();
  }
  return std::nullopt;
}

bool FileRegistry::write_string(const std::string& key, const std::string& value,
                                const std::string& data) {
  const auto file = key_file(Hive::current_user, key);
  if (!file || !is_valid_utf8(data) || !is_valid_utf8(value)) return false;
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return false;
  // The whole object is rewritten, so the key's other values have to be loaded first.
  Json values = read_values(*file).value_or(Json::object());
  const std::string wanted = lower(value);
  // An existing name keeps its spelling: writing "PATH" over a stored "Path" updates "Path" and
  // adds no second entry.
  std::string stored_name = value;
  for (const auto& [name, existing] : values.items()) {
    if (lower(name) == wanted) stored_name = name;
  }
  values[stored_name] = data;
  return files::write_atomic(*file, dump_pretty(values)).ok();
}

}  // namespace veltara::platform::posix
