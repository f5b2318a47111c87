#include "main/common/user_folders.hpp"

namespace veltara::user_folders {

namespace fs = std::filesystem;

std::optional<fs::path> local(const platform::Environment& env) {
  if (auto value = env.get(kLocalVariable)) return fs::path(*value);
  return std::nullopt;
}

std::optional<fs::path> local_else_roaming(const platform::Environment& env) {
  if (auto found = local(env)) return found;
  if (auto value = env.get(kRoamingVariable)) return fs::path(*value);
  return std::nullopt;
}

fs::path config_file(const platform::Environment& env, const std::string& appdata_subdir) {
  const fs::path base = local_else_roaming(env).value_or(".");
  return base / appdata_subdir / "config.json";
}

std::optional<fs::path> boot_log_file(const platform::Environment& env,
                                      const std::string& appdata_subdir) {
  fs::path base;
  if (auto found = local(env)) {
    base = *found;
  } else if (auto own = env.private_temp_dir()) {
    base = *own;
  } else {
    return std::nullopt;
  }
  return base / appdata_subdir / "logs" / "boot.log";
}

Result<fs::path> cache_folder(const platform::Environment& env, const std::string& appdata_subdir) {
  auto found = local(env);
  if (!found) return make_error(kLocalMissing);
  return *found / appdata_subdir / "cache";
}

std::optional<fs::path> addons_folder(const platform::Environment& env,
                                      const std::string& appdata_subdir,
                                      std::string_view folder_name) {
  auto base = local_else_roaming(env);
  if (!base) return std::nullopt;
  return *base / appdata_subdir / folder_name;
}

std::optional<BrowserEngineFolders> browser_engine(const platform::Environment& env,
                                                   std::string_view identifier) {
  auto found = local(env);
  if (!found) return std::nullopt;
  const fs::path data = *found / identifier;
  return BrowserEngineFolders{data, data / "cache"};
}

std::optional<fs::path> qel_user_install(const platform::Environment& env) {
  auto found = local(env);
  if (!found) return std::nullopt;
  return *found / kProductFolder / "tools" / "qel";
}

}  // namespace veltara::user_folders
