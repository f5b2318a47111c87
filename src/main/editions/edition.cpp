#include "main/editions/edition.hpp"

#include <system_error>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/try.hpp"
#include "main/common/application_folder.hpp"
#include "platform/environment.hpp"

namespace veltara::editions {
namespace {

constexpr const char* kManifestFile = "edition_manifest.json";

Result<std::string> read_string_field(const Json& doc, const char* key, bool required,
                                      std::string fallback) {
  const auto it = doc.find(key);
  if (it == doc.end()) {
    if (required) return make_error(std::string("missing field `") + key + "`");
    return fallback;
  }
  if (!it->is_string()) {
    return make_error(std::string("invalid type for `") + key + "`: expected a string");
  }
  return it->get<std::string>();
}

Result<std::optional<std::vector<std::string>>> read_list_field(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::optional<std::vector<std::string>>{};
  if (!it->is_array()) {
    return make_error(std::string("invalid type for `") + key + "`: expected a sequence");
  }
  std::vector<std::string> list;
  for (const auto& element : *it) {
    if (!element.is_string()) {
      return make_error(std::string("invalid type in `") + key + "`: expected a string");
    }
    list.push_back(element.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(list));
}

}  // namespace

EditionManifest default_manifest() {
  return EditionManifest{};
}

Result<EditionManifest> parse_manifest(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return failure(parsed);
  const Json& doc = *parsed;
  if (!doc.is_object()) return make_error("invalid type: expected a JSON object");

  EditionManifest m;
  const struct {
    const char* key;
    std::string EditionManifest::*field;
    bool required;
    const char* fallback;
  } strings[] = {
      {"id", &EditionManifest::id, true, ""},
      {"display_name", &EditionManifest::display_name, true, ""},
      {"short_name", &EditionManifest::short_name, false, ""},
      {"backend_name", &EditionManifest::backend_name, false, "veltara_backend"},
      {"appdata_subdir", &EditionManifest::appdata_subdir, false, "Veltara"},
      {"hkcu_key", &EditionManifest::hkcu_key, false, "Software\\Veltara"},
      {"install_dir", &EditionManifest::install_dir, false, "Veltara"},
      {"family", &EditionManifest::family, false, ""},
  };
  for (const auto& s : strings) {
    auto value = read_string_field(doc, s.key, s.required, s.fallback);
    if (!value) return failure(value);
    m.*(s.field) = std::move(*value);
  }
  auto modules = read_list_field(doc, "modules");
  if (!modules) return failure(modules);
  m.modules = std::move(*modules);
  auto carried = read_list_field(doc, "modules_embarques");
  if (!carried) return failure(carried);
  m.modules_embarques = std::move(*carried);
  return m;
}

EditionManifest load_manifest(const platform::Environment& env) {
  const auto folder = application_folder(env);
  std::error_code ec;
  if (!folder) {
    console::err("[Edition] edition_manifest.json introuvable, fallback sur Veltara par defaut");
    return default_manifest();
  }
  const auto path = *folder / kManifestFile;
  if (!std::filesystem::exists(path, ec)) {
    console::err("[Edition] edition_manifest.json introuvable, fallback sur Veltara par defaut");
    return default_manifest();
  }
  auto text = files::read_text(path);
  if (!text) {
    console::err("[Edition] Lecture " + path.string() + " impossible : " + text.error() +
                 ", fallback Veltara");
    return default_manifest();
  }
  auto manifest = parse_manifest(*text);
  if (!manifest) {
    console::err("[Edition] Parsing JSON echoue : " + manifest.error() + ", fallback Veltara");
    return default_manifest();
  }
  const std::string modules = manifest->modules
                                  ? std::to_string(manifest->modules->size()) + " modules"
                                  : std::string("sans liste de modules, menu natif non filtre");
  console::out("[Edition] Profil charge : " + manifest->display_name + " (" + manifest->id + "), " +
               modules);
  return std::move(*manifest);
}

const EditionManifest& EditionStore::get() {
  std::call_once(once_, [this] { manifest_ = load_manifest(env_); });
  return manifest_;
}

Json to_json(const EditionInfo& info) {
  Json j = Json::object();
  j["id"] = info.id;
  j["display_name"] = info.display_name;
  j["family"] = info.family;
  j["accent_color_hex"] = info.accent_color_hex;
  j["is_current"] = info.is_current;
  return j;
}

std::vector<EditionInfo> list_known_editions(const EditionManifest& current) {
  std::vector<EditionInfo> list;
  for (const auto& e : kKnownEditions) {
    list.push_back({e.id, e.display_name, e.family, e.accent_color_hex, current.id == e.id});
  }
  return list;
}

EditionInfo current_edition_info(const EditionManifest& current) {
  return {current.id, current.display_name, current.family, "#0F3474", true};
}

Result<Json> switch_edition(const std::string& /*edition_id*/) {
  return make_error("switch_edition non disponible en mode release");
}

bool is_dev_mode() {
  return false;
}

}  // namespace veltara::editions
