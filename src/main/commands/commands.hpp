#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/bridge/dispatcher.hpp"
#include "main/bridge/window_access.hpp"
#include "main/editions/addons.hpp"
#include "main/editions/edition.hpp"
#include "main/settings/config.hpp"
#include "main/settings/ui_state.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace veltara::bridge {

// What the general, settings and edition commands reach. No window system: the commands that
// need one are window commands (window_access.hpp), handed it as their kind allows.
struct CommandContext {
  const platform::Environment& env;
  platform::Processes& processes;
  std::function<settings::ConfigContext()> config;
  std::function<settings::UiStateFile()> ui_state;
  std::function<const editions::EditionManifest&()> edition;
  std::function<std::string()> security_token;
  std::optional<std::filesystem::path> executable;  // resolved once at start-up
  std::vector<std::string> arguments;               // the process's own, program name excluded
  std::function<void(int)> exit_now;                // ends the process at once
  std::string version;
  editions::ModuleTest module_open;
};

// The rows of the command table owned by the application core.
std::vector<Command> core_commands(const CommandContext& ctx);
// The core's rows that reach windows (sync_panel_checks).
std::vector<WindowCommand> core_window_commands(const CommandContext& ctx);

}  // namespace veltara::bridge
