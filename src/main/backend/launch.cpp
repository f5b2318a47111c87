#include "main/backend/launch.hpp"

#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/console.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "main/backend/integrity.hpp"
#include "main/backend/locate.hpp"
#include "main/common/ui_call.hpp"
#include "main/panels/window_kinds.hpp"
#include "main/runtime/boot_trace.hpp"
#include "main/runtime/events.hpp"

namespace veltara::backend {
namespace {

void send(platform::WebShell& shell, const char* event, std::string text) {
  app::post_event_to_all(shell, event, Json(std::move(text)));
}

// Ready means: status exactly 200, a UTF-8 body holding a JSON object whose `ready` is true.
bool is_ready(const Result<platform::HttpResponse>& response) {
  if (!response || response->status != 200 || !is_valid_utf8(response->body)) return false;
  const auto json = parse_json_strict(response->body);
  if (!json || !json->is_object()) return false;
  const auto ready = json->find("ready");
  return ready != json->end() && ready->is_boolean() && ready->get<bool>();
}

// Reports, and answers false, when the backend fails its integrity check.
bool check_integrity(BackendContext& ctx) {
  boot::trace("fastapi_thread: before_integrity_resolution");
  if (!ctx.app_dir) return true;  // nothing to verify: the start reports the missing folder
  const auto integrity = verify_backend_integrity(*ctx.app_dir, ctx.edition);
  if (!integrity) {
    boot::trace("fastapi_thread: integrity_check_failed");
    console::err(integrity.error());
    send(ctx.shell, "loading-error", integrity.error());
    return false;
  }
  if (*integrity == IntegrityCheck::verified) boot::trace("fastapi_thread: integrity_check_ok");
  return true;
}

// A started backend: in the slot, where the shutdown can take it at any time, or here when there
// is no slot.
struct Started {
  long pid = -1;
  std::unique_ptr<platform::ChildProcess> own_child;
};

// Starts the backend and hands it to the slot; nothing when start-up ends here (reported, or the
// shell quitting meanwhile, in which case the new backend is stopped at once).
std::optional<Started> start_backend(BackendContext& ctx) {
  boot::trace("fastapi_thread: before_spawn");
  auto child = spawn_server(ctx);
  if (!child) {
    boot::trace("fastapi_thread: spawn_failed");
    send(ctx.shell, "loading-error", "Impossible de démarrer le serveur: " + child.error());
    console::err("Erreur au lancement de FastAPI: " + child.error());
    return std::nullopt;
  }
  boot::trace("fastapi_thread: spawn_returned");
  Started started;
  started.pid = (*child)->pid();
  if (!ctx.slot) {
    started.own_child = std::move(*child);
    return started;
  }
  std::lock_guard guard(ctx.slot->lock);
  if (ctx.slot->closed) {
    // The shell stopped its backend while this one was starting: it must not outlive the shell.
    (void)(*child)->kill();
    (*child)->wait();
    ctx.processes.kill_tree(started.pid);
    ctx.processes.kill_adopted_orphans();
    boot::trace("fastapi_thread: stopped_at_start (the shell is quitting)");
    console::out("[App] Backend démarré pendant l'arrêt : arrêté aussitôt");
    return std::nullopt;
  }
  ctx.slot->child.reset();  // a previous child is released, not stopped
  ctx.slot->child = std::move(*child);
  return started;
}

// Waits for the backend to answer that it is ready; reports, and answers false, when it does not.
bool wait_until_ready(BackendContext& ctx, Started& started) {
  auto& shell = ctx.shell;
  const long pid = started.pid;
  ReadinessProbe probe{
      [&ctx, pid] { return ctx.processes.loopback_listener(pid, backend_address::kPort); },
      [&ctx, &started]() -> std::optional<int> {
        if (started.own_child) return started.own_child->exit_status();
        std::lock_guard guard(ctx.slot->lock);
        if (!ctx.slot->child) return -9;  // stopped by the shutdown
        return ctx.slot->child->exit_status();
      }};
  const auto ready = wait_for_server(shell, ctx.http, ctx.sleep, probe);
  if (!ready) {
    boot::trace("fastapi_thread: wait_for_server_failed");
    send(shell, "loading-error", ready.error());
    console::err("Erreur au démarrage du serveur: " + ready.error());
    return false;
  }
  boot::trace("wait_for_server: ready attempt=" + std::to_string(*ready));
  send(shell, "loading-status", "Serveur prêt !");
  boot::trace("fastapi_thread: server_ready state=ready");
  return true;
}

// The hand-over from the splash to the main window. The backend's page loads in the main window
// while it waits out of sight where the window system allows (see WebShell::show); the splash
// stays, above it, until the main window shows that page's first frame, or until the deadline for
// a page that never paints. Then the splash closes.
void show_main_window(BackendContext& ctx) {
  auto& shell = ctx.shell;
  send(shell, "loading-status", "Chargement de l'interface...");
  if (ctx.main_painted) ctx.main_painted->reset();
  // Where the splash still shows the picture of an earlier start, it keeps it: its own page,
  // whose web process the backend's page is about to load in, would otherwise be drawn now (on a
  // loaded machine its first frame comes about when the backend is ready), for the moment left
  // before the main window takes over.
  (void)call_on_ui(shell, [&shell] { return shell.keep_picture(panels::kSplashLabel); });
  const auto navigated = call_on_ui(shell, [&shell] {
    return shell.load_url(panels::kMainLabel, backend_address::kInterfaceUrl.c_str());
  });
  if (!navigated) {
    boot::trace("fastapi_thread: navigate_eval_failed: " + navigated.error());
    send(shell, "loading-error", "Echec de navigation vers le backend : " + navigated.error());
    return;
  }
  boot::trace("fastapi_thread: navigate_eval_ok");
  const auto shown = call_on_ui(shell, [&shell] { return shell.show(panels::kMainLabel); });
  if (!shown) boot::trace("fastapi_thread: main_window_show_failed: " + shown.error());

  if (ctx.main_painted && !ctx.main_painted->wait_for(ctx.first_frame_deadline)) {
    console::out("[App] La page principale n'est pas encore dessinee apres " +
                 std::to_string(ctx.first_frame_deadline.count()) +
                 " ms : la fenetre de demarrage se ferme");
  }
  (void)call_on_ui(shell, [&shell] { return shell.close(panels::kSplashLabel); });
  (void)call_on_ui(shell, [&shell] { return shell.focus(panels::kMainLabel); });
  boot::trace("fastapi_thread: main_window_shown");
}

void run(BackendContext& ctx) {
  boot::trace("fastapi_thread: enter");
  send(ctx.shell, "set-language", ctx.language);
  send(ctx.shell, "loading-status", "Initialisation de Veltara...");
  send(ctx.shell, "loading-status", "Démarrage du serveur...");
  if (!check_integrity(ctx)) return;
  auto started = start_backend(ctx);
  if (!started) return;
  boot::trace("fastapi_thread: wait_for_server_start");
  if (!wait_until_ready(ctx, *started)) return;
  show_main_window(ctx);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> backend_environment(
    const std::string& token, const std::string& network_mode,
    const editions::EditionManifest& edition) {
  return {{"VELTARA_SECURITY_TOKEN", token},
          {"VELTARA_NETWORK_MODE", network_mode},
          {"VELTARA_EDITION", edition.id},
          {"VELTARA_STRICT_ASSET_COVERAGE", "0"}};
}

Result<std::unique_ptr<platform::ChildProcess>> spawn_server(const BackendContext& ctx) {
  if (!ctx.app_dir) {
    console::err(std::string("[ERREUR] ") + kNoAppFolderText);
    return make_error(kNoAppFolderText);
  }
  auto target = find_backend(*ctx.app_dir, ctx.edition);
  if (!target) return failure(target);
  platform::SpawnSpec desc;
  desc.program = target->executable;
  desc.added_env = backend_environment(ctx.token, ctx.network_mode, ctx.edition);
  desc.working_dir = target->working_dir;
  desc.no_window = true;
  return ctx.processes.spawn(desc);
}

std::string early_exit_text(int status) {
  return "Le serveur s'est arrêté avant d'être prêt (" +
         (status < 0 ? "signal " + std::to_string(-status)
                     : "code de sortie " + std::to_string(status)) +
         ")";
}

Result<int> wait_for_server(platform::WebShell& shell, platform::HttpClient& http,
                            const Sleeper& sleep, const ReadinessProbe& probe) {
  for (int attempt = 1; attempt <= kReadyAttempts; ++attempt) {
    send(shell, "loading-status",
         "Démarrage du serveur... (" + std::to_string(attempt) + "/" +
             std::to_string(kReadyAttempts) + ")");
    // Another program on the port first: it may answer before the backend has even failed to
    // bind. Then a backend that has ended; then the question itself, to our own listener only.
    const auto owner = probe.port_owner();
    if (owner == platform::PortOwner::other) return make_error(kPortTakenText);
    if (const auto status = probe.exit_status()) return make_error(early_exit_text(*status));
    if (owner == platform::PortOwner::ours) {
      platform::HttpRequest request;
      request.method = "GET";
      request.url = backend_address::kReadyUrl.c_str();
      request.connect_timeout = kReadyConnectTimeout;
      request.read_timeout = kReadyReadTimeout;
      // The answer counts only if the listener was still ours once it came.
      if (is_ready(http.send(request)) && probe.port_owner() == platform::PortOwner::ours) {
        return attempt;
      }
    }
    if (attempt % 4 == 0) {
      boot::trace("wait_for_server: still_waiting attempt=" + std::to_string(attempt));
    }
    sleep_for(sleep, kReadyPause);
  }
  return make_error(kReadyTimeoutText);
}

void launch_thread(BackendContext ctx) {
  try {
    run(ctx);
  } catch (const std::future_error&) {
    // A window operation dropped because the application is closing: nobody is left to tell.
  }
}

Result<void> start_launch_thread(BackendContext ctx) {
  try {
    std::thread(launch_thread, std::move(ctx)).detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("[Startup] Impossible de démarrer le thread du serveur : ") +
                      e.what());
  }
  return {};
}

}  // namespace veltara::backend
