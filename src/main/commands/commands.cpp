#include "main/commands/commands.hpp"

#include "base/try.hpp"
#include "main/commands/general_commands.hpp"
#include "main/menu/menu.hpp"

namespace veltara::bridge {
namespace {

Json editions_json(const std::vector<editions::EditionInfo>& list) {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(editions::to_json(e));
  return out;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): a table, one row per command
std::vector<Command> core_commands(const CommandContext& c) {
  const auto& ctx = c;
  using A = const Args&;
  using C = const Caller&;
  return {
      // Files and the process.
      {"read_text_file",
       Run::task,
       {{"path", ArgType::text}},
       [](A a, C) { return as_json(read_text_file(a.text("path"))); }},
      {"write_text_file",
       Run::task,
       {{"path", ArgType::text}, {"content", ArgType::text}},
       [](A a, C) { return as_json(write_text_file(a.text("path"), a.text("content"))); }},
      {"relaunch_app",
       Run::sync,
       {},
       [&ctx](A, C) -> Result<Json> {
         relaunch_app(ctx.processes, ctx.executable, ctx.arguments, ctx.exit_now);
         return Json(nullptr);  // not reached: the process has ended
       }},
      {"app_version", Run::sync, {}, [&ctx](A, C) -> Result<Json> { return Json(ctx.version); }},
      {"clear_local_cache",
       Run::sync,
       {},
       [&ctx](A, C) { return as_json(clear_local_cache(ctx.env, ctx.edition())); }},
      {"get_security_token",
       Run::sync,
       {},
       [&ctx](A, C) -> Result<Json> { return Json(ctx.security_token()); }},

      // Configuration.
      {"get_app_language",
       Run::sync,
       {},
       [&ctx](A, C) -> Result<Json> { return Json(settings::get_app_language(ctx.config())); }},
      {"set_app_language",
       Run::sync,
       {{"language", ArgType::text}},
       [&ctx](A a, C) {
         return as_json(settings::set_app_language(ctx.config(), a.text("language")));
       }},
      {"get_network_mode",
       Run::sync,
       {},
       [&ctx](A, C) -> Result<Json> { return Json(settings::get_network_mode(ctx.config())); }},

      // Interface state.
      {"get_minimize_to_tray",
       Run::sync,
       {},
       [&ctx](A, C) -> Result<Json> { return Json(ctx.ui_state().get_minimize_to_tray()); }},
      {"set_minimize_to_tray",
       Run::sync,
       {{"enabled", ArgType::boolean}},
       [&ctx](A a, C) {
         return as_json(ctx.ui_state().set_minimize_to_tray(a.boolean("enabled")));
       }},
      {"get_close_behavior_asked",
       Run::sync,
       {},
       [&ctx](A, C) -> Result<Json> { return Json(ctx.ui_state().get_close_behavior_asked()); }},
      {"set_close_behavior_asked",
       Run::sync,
       {{"asked", ArgType::boolean}},
       [&ctx](A a, C) {
         return as_json(ctx.ui_state().set_close_behavior_asked(a.boolean("asked")));
       }},
      {"reset_close_behavior_asked",
       Run::sync,
       {},
       [&ctx](A, C) { return as_json(ctx.ui_state().reset_close_behavior_asked()); }},
      {"get_close_behavior",
       Run::sync,
       {},
       [&ctx](A, C) -> Result<Json> { return Json(ctx.ui_state().get_close_behavior()); }},
      {"set_close_behavior",
       Run::sync,
       {{"mode", ArgType::text}},
       [&ctx](A a, C) { return as_json(ctx.ui_state().set_close_behavior(a.text("mode"))); }},

      // Menus.
      // A task: a page may ask about any number of modules.
      {"menu_conditions",
       Run::task,
       {{"modules", ArgType::text_array}, {"features", ArgType::text_array}},
       [&ctx](A a, C) -> Result<Json> {
         return menu::menu_conditions(ctx.module_open, a.text_array("modules"),
                                      a.text_array("features"));
       }},

      // Editions.
      {"is_dev_mode",
       Run::sync,
       {},
       [](A, C) -> Result<Json> { return Json(editions::is_dev_mode()); }},
      {"list_known_editions",
       Run::sync,
       {},
       [&ctx](A, C) -> Result<Json> {
         return editions_json(editions::list_known_editions(ctx.edition()));
       }},
      {"switch_edition",
       Run::sync,
       {{"editionId", ArgType::text}},
       [](A a, C) { return editions::switch_edition(a.text("editionId")); }},
      {"current_edition_info",
       Run::sync,
       {},
       [&ctx](A, C) -> Result<Json> {
         return editions::to_json(editions::current_edition_info(ctx.edition()));
       }},
  };
}

std::vector<WindowCommand> core_window_commands(const CommandContext& ctx) {
  return {
      sync_window_command(
          "sync_panel_checks", {{"ouverts", ArgType::text_array}},
          [&ctx](const Args& a, const Caller& caller, platform::WebShell& shell) -> Result<Json> {
            menu::sync_panel_checks(shell, caller.window_label, ctx.config(),
                                    a.text_array("ouverts"));
            return Json(nullptr);
          }),
  };
}

}  // namespace veltara::bridge
