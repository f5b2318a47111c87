#include "main/app/application.hpp"

#include "base/console.hpp"
#include "base/try.hpp"
#include "main/app/document_check.hpp"
#include "main/app/security_token.hpp"
#include "main/app/tray_menu.hpp"
#include "main/assets/page_colour.hpp"
#include "main/backend/launch.hpp"
#include "main/backend/shutdown.hpp"
#include "main/commands/local_api.hpp"
#include "main/common/application_folder.hpp"
#include "main/common/backend_address.hpp"
#include "main/common/ui_call.hpp"
#include "main/common/user_folders.hpp"
#include "main/common/wall_clock.hpp"
#include "main/menu/menu.hpp"
#include "main/panels/panel_commands.hpp"
#include "main/panels/panels.hpp"
#include "main/panels/window_controls.hpp"
#include "main/phreeqc/phreeqc.hpp"
#include "main/qel/commands.hpp"
#include "main/runtime/boot_trace.hpp"
#include "main/scaling/scaling.hpp"
#include "main/scaling/scaling_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace veltara::app {

std::filesystem::path boot_log_path(const platform::Environment& env,
                                    const editions::EditionManifest& edition) {
  // Nothing means no trace file; the echo on standard error stays.
  return user_folders::boot_log_file(env, edition.appdata_subdir).value_or(std::filesystem::path());
}

Application::Application(Services services, std::span<const assets::EmbeddedAsset> assets)
    : services_(services), edition_store_(services.env), assets_(assets) {
  exit_now = [this](int status) {
    // Whatever detached from the backend's tree (and was adopted by the shell) ends with it, on
    // every way out: the menu's quit and the relaunch do not stop the backend first.
    services_.processes.kill_adopted_orphans();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  };
}

settings::UiStateFile Application::ui_state_file() {
  return settings::UiStateFile(
      settings::config_path(services_.env, edition_store_.get()).parent_path() / "ui_state.json");
}

void Application::use_backend(const std::function<void(std::chrono::milliseconds)>& sleep) {
  start_backend_thread = [sleep](Application& app) {
    backend::BackendContext ctx{app.shell(),
                                app.services_.processes,
                                app.services_.http,
                                app.edition(),
                                application_folder(app.services_.env),
                                app.security_token(),
                                app.language(),
                                app.network_mode(),
                                app.backend_slot(),
                                sleep,
                                app.main_painted()};
    return backend::start_launch_thread(std::move(ctx));
  };
  stop_backend = [sleep](Application& app) {
    backend::stop_backend(
        {app.services_.processes, app.services_.http, app.edition(), app.backend_slot(), sleep});
  };
}

void Application::register_handlers() {
  shell_->set_asset_handler([this](const std::string& path) { return assets_.serve(path); });
  start_dispatcher(command_rows());
  connect_page_handlers();
  connect_window_handlers();
}

std::vector<bridge::Command> Application::command_rows() {
  auto& shell = *shell_;
  command_context_ = std::make_unique<bridge::CommandContext>(bridge::CommandContext{
      services_.env, services_.processes, [this] { return config_context(); },
      [this] { return ui_state_file(); },
      [this]() -> const editions::EditionManifest& { return edition_store_.get(); },
      [this] { return token_; }, entry_program ? entry_program : services_.env.executable_path(),
      arguments, [this](int status) { exit_now(status); }, kVersion, modules_->test()});
  window_access_ = std::make_unique<bridge::WindowAccess>(bridge::WindowAccess{
      [&shell]() -> platform::WebShell& { return shell; },
      [&shell](bridge::UiWork work) {
        return call_on_ui(shell, [&shell, work = std::move(work)] { return work(shell); });
      }});
  auto commands = bridge::core_commands(*command_context_);
  // The local API commands send the token only to the backend this shell started.
  for (auto& row : bridge::local_api::commands(
           services_.http, [this] { return token_; }, [this] { return backend_listener(); })) {
    commands.push_back(std::move(row));
  }
  commands.push_back(phreeqc::phreeqc_command(services_.env));
  // The "vantor" engine sends models only to the backend this shell started.
  qel_host_ = std::make_unique<qel::Host>(qel::Host{
      services_.env, services_.registry, services_.processes, services_.http, modules_->test(),
      [this] { return backend_listener() == platform::PortOwner::ours; }});
  for (auto& row : qel::qel_commands(*qel_host_, qel_state_)) commands.push_back(std::move(row));
  // The rows that reach windows get the window system only here, each as its kind allows.
  const auto bind = [&](std::vector<bridge::WindowCommand> rows) {
    for (auto& c : bridge::bind_window_commands(std::move(rows), *window_access_)) {
      commands.push_back(std::move(c));
    }
  };
  bind(bridge::core_window_commands(*command_context_));
  bind(panels::panel_commands());
  bind(scaling::echelle_commands());
  bind(panels::window_controls());
  // The stopped page's own two buttons ("Recharger", "Quitter"); the dispatcher keeps them to it.
  commands.push_back({"page.reload",
                      bridge::Run::sync,
                      {},
                      [this](const bridge::Args&, const bridge::Caller& caller) -> Result<Json> {
                        if (!recovery_) return make_error("Rechargement indisponible");
                        VELTARA_TRY(recovery_->reload(caller.window_label));
                        return Json(nullptr);
                      }});
  commands.push_back({"app.quit",
                      bridge::Run::sync,
                      {},
                      [this](const bridge::Args&, const bridge::Caller&) -> Result<Json> {
                        console::out("[App] Quitter demande depuis la page d'arret");
                        quit();
                        return Json(nullptr);
                      }});
  return commands;
}

void Application::start_dispatcher(std::vector<bridge::Command> commands) {
  auto& shell = *shell_;
  tasks_ = std::make_unique<TaskPool>(4);
  blocking_ = std::make_unique<BlockingPool>();
  dispatcher_ = std::make_unique<bridge::Dispatcher>(
      std::move(commands), panels::access_rule(),
      [this](std::function<void()> work) { tasks_->submit(std::move(work)); },
      [&shell](std::function<void()> fn) { shell.post(std::move(fn)); },
      [this](std::function<void()> work) { blocking_->submit(std::move(work)); });
}

void Application::connect_page_handlers() {
  auto& shell = *shell_;
  // Events reach the embedded pages and the pages that may call commands, nothing else.
  shell.set_event_filter([](const std::string& label, const std::string& origin) {
    return origin == platform::kEmbeddedOrigin ||
           !panels::access_rule().check({label, origin, true});
  });
  // Every document of the backend's origin proves, when it commits, that our backend served it.
  shell.set_document_check([this](const std::string& label, const std::string& origin) {
    return admit_document(label, origin, [this] { return backend_listener(); });
  });
  shell.set_message_handler([this](const platform::ScriptMessage& message,
                                   const std::function<void(std::string)>& respond) {
    dispatcher_->handle(
        {message.window_label, message.origin, message.top_frame, message.admitted, message.url},
        message.body, respond);
  });
}

void Application::connect_window_handlers() {
  auto& shell = *shell_;
  control_ = std::make_unique<MainWindowControl>(shell, ui_state_file(),
                                                 MainWindowControl::Hooks{[this] {
                                                                            if (stop_backend)
                                                                              stop_backend(*this);
                                                                          },
                                                                          wall_clock_now});
  recovery_ = std::make_unique<PageRecovery>(
      shell, steady_now, [this](const std::string& label) { return stopped_page_url(label); });
  shell.set_window_event_handler([this](const std::string& label, const platform::WindowEvent& e) {
    if (e.kind == platform::WindowEventKind::web_process_ended) {
      recovery_->on_web_process_ended(label, e);
      return false;
    }
    if (e.kind == platform::WindowEventKind::first_frame) {
      if (label == kMainLabel) {
        main_painted_->mark();
      }
      if (label == kSplashLabel && splash_picture_) splash_picture_->page_painted(label);
      return false;
    }
    if (e.kind == platform::WindowEventKind::destroyed) recovery_->forget(label);
    if (panels::is_panel_slot(label)) return panels::on_panel_window_event(*shell_, label, e);
    if (label == kMainLabel) return control_->on_main_window_event(e);
    if (label == kSplashLabel && e.kind == platform::WindowEventKind::close_requested &&
        lone_frameless_splash()) {
      // Nothing else would be left to bring the application back or end it: quit for real.
      console::out("[App] Fermeture de la fenetre de demarrage sans zone de notification : arret");
      quit();
    }
    return false;
  });
  shell.set_menu_handler(menu::make_menu_handler(shell, [this](int status) { exit_now(status); }));
  shell.set_tray_handler([this](const platform::TrayEvent& e) { control_->on_tray_event(e); });
  shell.set_termination_handler([this] { quit(); });
  if (!shell.set_tray("Veltara", tray_menu())) {
    console::err(
        "[App] Aucune zone de notification disponible : la fermeture en zone minimise la fenetre");
  }
}

Application::~Application() {
  // The pools go first, while everything their jobs reach is still there: each drops its queued
  // jobs and waits for the running ones.
  blocking_.reset();
  tasks_.reset();
}

void Application::prepare() {
  if (prepared_) return;
  prepared_ = true;
  boot::mark_start();
  boot::set_path_resolver([this] { return boot_log_path(services_.env, edition_store_.get()); });
  boot::reset();
  boot::trace("boot_trace_init");

  boot::trace("before_load_config");
  const settings::AppConfig config = settings::load_config(config_context());
  boot::trace("after_load_config");
  console::out("[Startup] Language: " + config.language);

  const auto& edition = edition_store_.get();
  addons_ = std::make_unique<editions::AddonStore>(services_.env, edition.appdata_subdir);
  modules_ = std::make_unique<editions::Modules>(edition, *addons_);
  menu_ = menu::build_menu_bar(config.language, modules_->test());
}

Result<void> Application::start(platform::WebShell& shell_in) {
  prepare();
  shell_ = &shell_in;
  register_handlers();
  auto& shell = *shell_;

  platform::WindowSpec main = panels::window_spec(panels::kMainWindow, kMainLabel);
  // The main window shows the backend's interface, drawn in the edition's colours like its
  // splash: where the window system shows a window before its page's first frame, it shows that
  // colour (never the loader page's white).
  main.background = page_background(splash_page());
  if (auto created = shell.create_window(main); !created) {
    return make_error("[Startup] Impossible de creer la fenetre principale : " + created.error());
  }
  if (auto attached = shell.set_menu(kMainLabel, menu_); !attached) {
    console::err("[Startup] Barre de menus indisponible : " + attached.error());
  }
  return setup();
}

std::string Application::stopped_page_url(const std::string& label) {
  const std::string language = settings::load_config(config_context()).language;
  // The page takes the edition's colours from its identifier; only the characters such an
  // identifier is made of travel in the address.
  std::string edition;
  for (const char c : edition_store_.get().id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      edition += c;
    }
  }
  std::string url = std::string(platform::kEmbeddedOrigin) + "/" + panels::kStoppedPage +
                    (language == "fr" ? "?lang=fr" : "?lang=en") + "&edition=" + edition;
  const panels::WindowKind* kind = panels::window_kind(label);
  if (kind == nullptr || !kind->decorations) url += "&controls=1";
  return url;
}

std::string Application::splash_page() {
  return "splash_" + edition_store_.get().id + ".html";
}

std::string Application::page_background(const std::string& page) const {
  const auto served = assets_.serve("/" + page);  // what the window will show, fallback included
  if (served.status != 200) return {};
  // A page that declares nothing has the engine's default canvas: white.
  return assets::declared_background(served.body).value_or("#ffffff");
}

std::unique_ptr<SplashPicture> Application::make_splash_picture(const platform::WindowSpec& splash,
                                                                const std::string& language) {
  auto& shell = *shell_;
  const auto& edition = edition_store_.get();
  const auto primary = shell.primary_monitor();
  // In a folder of the cache of its own, never elsewhere than the user's own folder: clearing the
  // cache removes it with the rest, and counts only the files the page and the backend keep.
  std::optional<std::filesystem::path> cache;
  if (auto folder = user_folders::cache_folder(services_.env, edition.appdata_subdir)) {
    cache = *folder / kSplashPictureFolder;
  }
  // The next start's launcher shows the picture where this start's splash stands.
  std::optional<FirstPictureRecord> record;
  const auto record_file = first_picture_file(services_.env);
  if (const auto program = application_folder(services_.env); record_file && program) {
    record = FirstPictureRecord{*record_file, *program};
  }
  return std::make_unique<SplashPicture>(
      shell, cache,
      SplashPictureKey{edition.id, language == "fr" ? "fr" : "en",
                       primary && primary->scale > 0 ? primary->scale : 1.0, splash.width,
                       splash.height, kVersion},
      record);
}

Result<void> Application::setup() {
  auto& shell = *shell_;
  const auto& edition = edition_store_.get();

  const std::string page = splash_page();
  console::out("[Splash] Chargement : " + page);
  // The page starts in the configured language (the "set-language" event comes later, from the
  // backend thread) and the window in the page's own colour: no frame shows anything else.
  const std::string language = settings::load_config(config_context()).language;
  platform::WindowSpec splash = panels::window_spec(panels::kSplashWindow, kSplashLabel);
  splash.page = page + (language == "fr" ? "?lang=fr" : "?lang=en");
  splash.background = page_background(page);
  splash.title = edition.display_name;
  // Above the main window until it closes: where the main window comes into sight before its
  // page's first frame, the splash still shows over it.
  splash.keep_above = true;
  // Its page runs in the main window's web process: when the backend is ready, the backend's
  // page loads in a process that is already up, instead of waiting for a process of its own to
  // start (on a slow machine as long as the page itself takes).
  splash.web_process_of = kMainLabel;
  splash_picture_ = make_splash_picture(splash, language);
  const bool picture = splash_picture_->prepare(splash);
  if (auto created = shell.create_window(splash); !created) {
    return make_error("[Startup] Impossible de creer la fenetre de demarrage : " + created.error());
  }
  splash_picture_->window_placed(kSplashLabel);
  if (picture) {
    console::out("[Splash] Image de demarrage affichee : " + splash.picture);
  } else {
    console::out("[Splash] Aucune image de demarrage : fenetre a la couleur de sa page");
  }

  if (auto titled = shell.set_title(kMainLabel, edition.display_name); !titled) {
    console::err("[Edition] Echec set_title fenetre principale : " + titled.error());
  }
  scaling::fit_window(shell, kMainLabel);
  scaling::startup_zoom(shell, kMainLabel);

  slot_ = std::make_shared<BackendSlot>();
  token_ = generate_security_token(services_.random);
  if (token_.size() != kTokenLength) {
    return make_error("[Security] Source d'aleatoire du systeme indisponible");
  }
  console::out("[Security] Token de securite genere");

  language_ = settings::load_config(config_context()).language;
  network_mode_ = settings::load_config(config_context()).network_mode;
  if (start_backend_thread) return start_backend_thread(*this);
  return {};
}

platform::PortOwner Application::backend_listener() {
  const auto slot = slot_;
  if (!slot) return platform::PortOwner::other;
  std::lock_guard guard(slot->lock);
  if (!slot->child) return platform::PortOwner::other;
  return services_.processes.loopback_listener(slot->child->pid(), backend_address::kPort);
}

bool Application::lone_frameless_splash() const {
  if (shell_->tray_available()) return false;
  auto main_visible = shell_->is_visible(kMainLabel);
  return !(main_visible && *main_visible);
}

int Application::run() {
  return shell_->run();
}

void Application::quit() {
  if (control_) {
    control_->quit();
  } else {
    shell_->exit(0);
  }
}

}  // namespace veltara::app
