#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltara::platform {
class Environment;
}

namespace veltara::editions {

struct EditionManifest;

// The one folder in which add-on folders are sought: VELTARA_ADDONS_DIR when set (and nothing at
// all if it names no folder), else the first existing "complements" folder of the per-user data
// folder and of the executable's folder.
std::optional<std::filesystem::path> addon_root(const platform::Environment& env,
                                                const std::string& appdata_subdir);

// Reads every add-on folder's addon.json under the root and gathers the modules they provide,
// without duplicates, in order of first appearance. Reports problems and the result on the
// standard streams; never fails.
std::vector<std::string> discover_addon_modules(const platform::Environment& env,
                                                const std::string& appdata_subdir);

// The add-on modules of this run: discovered on first use, then fixed.
class AddonStore {
 public:
  AddonStore(const platform::Environment& env, std::string appdata_subdir)
      : env_(env), appdata_subdir_(std::move(appdata_subdir)) {}
  const std::vector<std::string>& modules();

 private:
  const platform::Environment& env_;
  std::string appdata_subdir_;
  std::once_flag once_;
  std::vector<std::string> modules_;
};

// Module identifier -> open or not.
using ModuleTest = std::function<bool(std::string_view module)>;

// Decides whether a module is open for this installation: every module when the edition has no
// module list; otherwise the edition's modules, its carried modules and the add-on modules.
// Add-ons are only looked for when the edition's own lists do not decide.
class Modules {
 public:
  // Keeps its own copy of the edition's lists; the add-on store must outlive it.
  Modules(const EditionManifest& manifest, AddonStore& addons);

  bool is_open(std::string_view module) const;
  // A test bound to this object, which must outlive it.
  ModuleTest test() const {
    return [this](std::string_view module) { return is_open(module); };
  }

 private:
  std::optional<std::vector<std::string>> modules_;
  std::vector<std::string> carried_;
  AddonStore& addons_;
};

}  // namespace veltara::editions
