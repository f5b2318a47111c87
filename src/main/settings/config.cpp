#include "main/settings/config.hpp"

#include <system_error>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "main/common/application_folder.hpp"
#include "main/common/user_folders.hpp"

namespace veltara::settings {
namespace {

using Hive = platform::Registry::Hive;

std::optional<AppConfig> read_user_file(const std::filesystem::path& path) {
  auto text = files::read_text(path);
  if (!text) return std::nullopt;
  auto config = parse_config(*text);
  if (!config) return std::nullopt;
  return *config;
}

}  // namespace

std::filesystem::path config_path(const platform::Environment& env,
                                  const editions::EditionManifest& edition) {
  return user_folders::config_file(env, edition.appdata_subdir);
}

Result<AppConfig> parse_config(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return failure(parsed);
  const Json& doc = *parsed;
  if (!doc.is_object()) return make_error("invalid type: expected a JSON object");
  AppConfig config;
  const auto language = doc.find("language");
  if (language == doc.end()) return make_error("missing field `language`");
  if (!language->is_string()) return make_error("invalid type for `language`");
  config.language = language->get<std::string>();
  if (const auto mode = doc.find("network_mode"); mode != doc.end()) {
    if (!mode->is_string()) return make_error("invalid type for `network_mode`");
    config.network_mode = mode->get<std::string>();
  }
  return config;
}

std::string serialize_config(const AppConfig& config) {
  Json j = Json::object();
  j["language"] = config.language;
  j["network_mode"] = config.network_mode;
  return dump_pretty(j);
}

Result<void> save_config(const ConfigContext& ctx, const AppConfig& config) {
  const auto path = config_path(ctx.env, ctx.edition);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    return make_error("Failed to create config directory: " + files::error_text(ec));
  }
  std::string text;
  try {
    text = serialize_config(config);
  } catch (const std::exception& e) {
    return make_error(std::string("Failed to serialize config: ") + e.what());
  }
  if (auto written = files::write_atomic(path, text); !written) {
    return make_error("Failed to write config: " + written.error());
  }
  (void)ctx.registry.write_string(ctx.edition.hkcu_key, "Language", config.language);
  console::out("[Config] Saved language: " + config.language);
  return {};
}

AppConfig load_config(const ConfigContext& ctx) {
  // 1. The registry, when it holds a language.
  if (auto language =
          ctx.registry.read_string(Hive::current_user, ctx.edition.hkcu_key, "Language")) {
    AppConfig config;
    config.language = *language;
    config.network_mode =
        ctx.registry.read_string(Hive::current_user, ctx.edition.hkcu_key, "NetworkMode")
            .value_or("standard");
    console::out("[Config] Loaded from registry: language=" + config.language);
    (void)save_config(ctx, config);
    return config;
  }

  // 2. The user's file.
  const auto user_path = config_path(ctx.env, ctx.edition);
  if (auto config = read_user_file(user_path)) {
    console::out("[Config] Loaded language: " + config->language);
    return *config;
  }

  // 3. A starting file shipped beside the executable.
  if (const auto folder = application_folder(ctx.env)) {
    const auto& dir = *folder;
    const std::filesystem::path candidates[] = {dir / "config.json", dir / "config" / "config.json",
                                                dir / "resources" / "config.json",
                                                dir / "resources" / "config" / "config.json"};
    for (const auto& candidate : candidates) {
      std::error_code ec;
      if (!std::filesystem::exists(candidate, ec)) continue;
      console::out("[Config] Config bundle trouvee: " + candidate.string());
      auto text = files::read_text(candidate);
      if (!text) break;
      auto config = parse_config(*text);
      if (!config) break;
      console::out("[Config] Premier lancement - config bundle (" + config->language + ")");
      std::filesystem::create_directories(user_path.parent_path(), ec);
      if (!ec) (void)files::write_atomic(user_path, *text);
      return *config;
    }
  }

  // 4. The French default.
  console::out("[Config] Aucun config.json, creation du defaut (fr)");
  AppConfig config{"fr", "standard"};
  (void)save_config(ctx, config);
  return config;
}

std::string get_app_language(const ConfigContext& ctx) {
  return load_config(ctx).language;
}

Result<std::string> set_app_language(const ConfigContext& ctx, const std::string& language) {
  console::out("[Command] set_app_language: " + language);
  AppConfig config = load_config(ctx);
  config.language = language;
  VELTARA_TRY(save_config(ctx, config));
  return language;
}

std::string get_network_mode(const ConfigContext& ctx) {
  return load_config(ctx).network_mode == "airgap" ? "airgap" : "standard";
}

}  // namespace veltara::settings
