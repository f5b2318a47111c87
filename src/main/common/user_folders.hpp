#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/environment.hpp"

// Every per-user folder of the application, computed here from the environment's Windows names
// (LOCALAPPDATA, APPDATA) and nowhere else. The folders differ in what they fall back to when
// those names are missing, and each fallback is named below with the reason for it.
namespace veltara::user_folders {

// The name of the local per-user folder, and the error text a command returns when it is missing.
inline constexpr const char* kLocalVariable = "LOCALAPPDATA";
inline constexpr const char* kRoamingVariable = "APPDATA";
inline constexpr const char* kLocalMissing = "LOCALAPPDATA introuvable";
// The product's own folder name, whatever the edition: what every edition shares.
inline constexpr const char* kProductFolder = "Veltara";

// The local per-user folder, when the environment names one.
std::optional<std::filesystem::path> local(const platform::Environment& env);

// The local folder, else the roaming one: places where settings and add-ons may live.
std::optional<std::filesystem::path> local_else_roaming(const platform::Environment& env);

// The configuration file config.json of an edition: local, else roaming, else the current folder
// (a relative path, as the settings always did).
std::filesystem::path config_file(const platform::Environment& env,
                                  const std::string& appdata_subdir);

// The start-up trace boot.log of an edition: local, else the user's private temporary folder
// (never a folder other users share); nothing when neither exists.
std::optional<std::filesystem::path> boot_log_file(const platform::Environment& env,
                                                   const std::string& appdata_subdir);

// The edition's cache folder, which clearing the cache empties: local only; without it, the
// error kLocalMissing (the text the command answers).
Result<std::filesystem::path> cache_folder(const platform::Environment& env,
                                           const std::string& appdata_subdir);

// The edition's add-ons folder under the user's folders (local, else roaming), when one is named;
// the add-ons beside the executable are the caller's next choice.
std::optional<std::filesystem::path> addons_folder(const platform::Environment& env,
                                                   const std::string& appdata_subdir,
                                                   std::string_view folder_name);

// The browser engine's own data and cache under the application identifier: local only; without
// it, the engine keeps its defaults.
struct BrowserEngineFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};
std::optional<BrowserEngineFolders> browser_engine(const platform::Environment& env,
                                                   std::string_view identifier);

// Where a per-user installation of the QEL tool lies: local only, under the product's own folder
// name (not the edition's), as its installer puts it.
std::optional<std::filesystem::path> qel_user_install(const platform::Environment& env);

}  // namespace veltara::user_folders
