#include "main/editions/addons.hpp"

#include <algorithm>
#include <system_error>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "main/common/application_folder.hpp"
#include "main/common/user_folders.hpp"
#include "main/editions/edition.hpp"
#include "platform/environment.hpp"

namespace veltara::editions {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAddonsDirVariable = "VELTARA_ADDONS_DIR";
constexpr const char* kAddonsFolder = "complements";
constexpr const char* kAddonFile = "addon.json";

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Appends the string members of `provides`, skipping those already known.
void collect_provides(const Json& doc, std::vector<std::string>& modules) {
  if (!doc.is_object()) return;
  const auto provides = doc.find("provides");
  if (provides == doc.end() || !provides->is_array()) return;
  for (const auto& element : *provides) {
    if (!element.is_string()) continue;
    const auto& module = element.get_ref<const std::string&>();
    if (!contains(modules, module)) modules.push_back(module);
  }
}

void read_addon(const fs::path& file, std::vector<std::string>& modules) {
  auto text = files::read_text(file);
  if (!text) {
    console::err("[Complements] " + file.string() + " illisible : " + text.error());
    return;
  }
  auto doc = parse_json_strict(*text);
  if (!doc) {
    console::err("[Complements] " + file.string() + " invalide : " + doc.error());
    return;
  }
  collect_provides(*doc, modules);
}

}  // namespace

std::optional<fs::path> addon_root(const platform::Environment& env,
                                   const std::string& appdata_subdir) {
  if (auto configured = env.get(kAddonsDirVariable)) {
    fs::path root(*configured);
    if (is_folder(root)) return root;
    return std::nullopt;
  }
  std::vector<fs::path> candidates;
  if (auto own = user_folders::addons_folder(env, appdata_subdir, kAddonsFolder)) {
    candidates.push_back(*own);
  }
  if (auto folder = application_folder(env)) candidates.push_back(*folder / kAddonsFolder);
  for (const auto& candidate : candidates) {
    if (is_folder(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> discover_addon_modules(const platform::Environment& env,
                                                const std::string& appdata_subdir) {
  std::vector<std::string> modules;
  const auto root = addon_root(env, appdata_subdir);
  if (!root) return modules;

  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) {
    console::err("[Complements] racine illisible : " + files::error_text(ec));
    return modules;
  }
  // An entry that cannot be read is passed over; a listing that breaks off ends the scan.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path file = it->path() / kAddonFile;
    std::error_code file_ec;
    if (!fs::is_regular_file(file, file_ec)) continue;
    read_addon(file, modules);
  }

  if (!modules.empty()) {
    std::string line = "[Complements] modules ouverts : ";
    for (size_t i = 0; i < modules.size(); ++i) {
      if (i > 0) line += ", ";
      line += modules[i];
    }
    console::out(line);
  }
  return modules;
}

const std::vector<std::string>& AddonStore::modules() {
  std::call_once(once_, [this] { modules_ = discover_addon_modules(env_, appdata_subdir_); });
  return modules_;
}

Modules::Modules(const EditionManifest& manifest, AddonStore& addons)
    : modules_(manifest.modules),
      carried_(manifest.modules_embarques.value_or(std::vector<std::string>{})),
      addons_(addons) {}

bool Modules::is_open(std::string_view module) const {
  if (!modules_) return true;
  if (contains(*modules_, module)) return true;
  if (contains(carried_, module)) return true;
  return contains(addons_.modules(), module);
}

}  // namespace veltara::editions
