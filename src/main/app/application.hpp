#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "main/app/close_behaviour.hpp"
#include "main/app/page_recovery.hpp"
#include "main/app/product.hpp"
#include "main/app/splash_picture.hpp"
#include "main/assets/asset_server.hpp"
#include "main/bridge/dispatcher.hpp"
#include "main/bridge/window_access.hpp"
#include "main/commands/commands.hpp"
#include "main/common/blocking_pool.hpp"
#include "main/common/task_pool.hpp"
#include "main/editions/edition.hpp"
#include "main/panels/window_kinds.hpp"
#include "main/qel/tool.hpp"
#include "main/runtime/backend_slot.hpp"
#include "main/runtime/frame_signal.hpp"
#include "main/settings/config.hpp"
#include "platform/environment.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/registry.hpp"
#include "platform/webshell.hpp"

namespace veltara::app {

// The operating-system facilities the application runs on.
struct Services {
  platform::Environment& env;
  platform::Registry& registry;
  platform::HttpClient& http;
  platform::Processes& processes;
  platform::SecureRandom& random;
};

using panels::kMainLabel;
using panels::kSplashLabel;

// Where boot.log goes (see user_folders::boot_log_file); empty for no trace file.
std::filesystem::path boot_log_path(const platform::Environment& env,
                                    const editions::EditionManifest& edition);

// The whole application: start-up, the handlers, and the state they share.
class Application {
 public:
  Application(Services services, std::span<const assets::EmbeddedAsset> assets);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The start-up steps that need no window system: the boot trace, the configuration, the menu.
  // Run by start() when not run before; run it first to trace the window system's own start.
  void prepare();
  // Runs the rest of the start-up sequence up to the run loop on the given window system. An error
  // means start-up is abandoned.
  Result<void> start(platform::WebShell& shell);
  // Hands the thread to the run loop; returns the exit status.
  int run();

  // The quit path shared by the tray, the main window's close and termination signals: stops the
  // backend, then asks the run loop to end with status 0.
  void quit();

  const editions::EditionManifest& edition() { return edition_store_.get(); }
  settings::ConfigContext config_context() {
    return {services_.env, services_.registry, edition_store_.get()};
  }
  const std::string& security_token() const { return token_; }
  std::shared_ptr<BackendSlot> backend_slot() const { return slot_; }
  // The language and network mode read for the backend thread during set-up.
  const std::string& language() const { return language_; }
  const std::string& network_mode() const { return network_mode_; }
  // Marked by the main window's first frames: the hand-over from the splash waits for one.
  std::shared_ptr<FrameSignal> main_painted() const { return main_painted_; }
  const SplashPicture* splash_picture() const { return splash_picture_.get(); }
  platform::WebShell& shell() { return *shell_; }

  settings::UiStateFile ui_state_file();

  // Starts and stops the real backend beside the executable (the default leaves both to tests).
  // `sleep` replaces the product's pauses; empty means real ones.
  void use_backend(const std::function<void(std::chrono::milliseconds)>& sleep = {});

  // Starts the backend thread; replaced by tests that do not want one. A thread that cannot be
  // started abandons start-up with the error.
  std::function<Result<void>(Application&)> start_backend_thread;
  // Stops the backend (blocking, UI thread).
  std::function<void(Application&)> stop_backend;
  // The clock that counts a window's automatic reloads after its web process ended.
  PageRecovery::Clock steady_now = [] { return std::chrono::steady_clock::now(); };
  // Ends the process at once with the given status, without any clean-up but the end of the
  // orphans the shell adopted from its children's trees (Processes::kill_adopted_orphans).
  std::function<void(int)> exit_now;
  // The process's own arguments, program name excluded (for relaunching).
  std::vector<std::string> arguments;
  // The program a relaunch starts: the one the user starts (a launcher that becomes this
  // executable); without it, this executable.
  std::optional<std::filesystem::path> entry_program;

  const bridge::Dispatcher* dispatcher() const { return dispatcher_.get(); }

 private:
  Result<void> setup();
  // The splash picture's course for this start's splash window, in its language.
  std::unique_ptr<SplashPicture> make_splash_picture(const platform::WindowSpec& splash,
                                                     const std::string& language);
  // register_handlers' steps: the command rows (each subsystem's, the window rows bound to the
  // window system), the pools and the dispatcher over them, then the shell's handlers.
  void register_handlers();
  std::vector<bridge::Command> command_rows();
  void start_dispatcher(std::vector<bridge::Command> commands);
  void connect_page_handlers();
  void connect_window_handlers();
  // The stopped page for a window: in the configured language and the edition's colours, with
  // the window controls of a title bar in a frameless window.
  std::string stopped_page_url(const std::string& label);
  // The edition's splash page ("splash_<id>.html").
  std::string splash_page();
  // The background colour of an embedded page: the one it declares, else white.
  std::string page_background(const std::string& page) const;
  // Who holds the backend's port: `ours` only for the backend this shell started (or one of its
  // descendants). Without a started backend, `other`.
  platform::PortOwner backend_listener();
  // Without a tray host and with the main window hidden, the splash is the only way to reach
  // the application: its close quits.
  bool lone_frameless_splash() const;

  Services services_;
  platform::WebShell* shell_ = nullptr;
  bool prepared_ = false;
  editions::EditionStore edition_store_;
  assets::AssetServer assets_;
  std::shared_ptr<BackendSlot> slot_;
  std::string token_;
  std::string language_;
  std::string network_mode_;
  std::unique_ptr<bridge::CommandContext> command_context_;
  std::unique_ptr<qel::Host> qel_host_;
  qel::QelState qel_state_;
  std::unique_ptr<bridge::WindowAccess> window_access_;
  std::unique_ptr<TaskPool> tasks_;
  std::unique_ptr<BlockingPool> blocking_;  // stopped first: its jobs reach everything above
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
  std::unique_ptr<MainWindowControl> control_;
  std::unique_ptr<PageRecovery> recovery_;
  std::unique_ptr<SplashPicture> splash_picture_;
  std::shared_ptr<FrameSignal> main_painted_ = std::make_shared<FrameSignal>();
  std::unique_ptr<editions::AddonStore> addons_;
  std::unique_ptr<editions::Modules> modules_;
  platform::MenuModel menu_;
};

}  // namespace veltara::app
