#include "main/backend/shutdown.hpp"

#include <mutex>

#include "base/console.hpp"
#include "main/backend/launch.hpp"
#include "platform/names.hpp"

namespace veltara::backend {

void stop_backend(const StopContext& ctx) {
  if (!ctx.slot) {
    console::out("[App] Aucun backend suivi à arrêter");
    return;
  }
  std::lock_guard guard(ctx.slot->lock);
  ctx.slot->closed = true;  // a backend started from now on is stopped at once
  std::unique_ptr<platform::ChildProcess> child = std::move(ctx.slot->child);
  if (!child) {
    console::out("[App] Aucun backend suivi à arrêter");
    return;
  }
  const long pid = child->pid();

  // The request goes only to the backend this shell started: to a program that took its port it
  // would say nothing secret, but it is not theirs to hear, and nothing of ours is there to stop.
  const platform::PortOwner owner = ctx.processes.loopback_listener(pid, backend_address::kPort);
  if (owner == platform::PortOwner::ours) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = backend_address::kShutdownUrl.c_str();
    request.headers = {{"X-Veltara-Source", kShutdownSource}};
    request.total_timeout = kShutdownRequestTimeout;
    (void)ctx.http.send(request);
    sleep_for(ctx.sleep, kShutdownGrace);
  } else {
    console::out(std::string("[App] Demande d'arrêt non envoyée : ") +
                 (owner == platform::PortOwner::nobody
                      ? joined<"le backend n'écoute plus sur le port ",
                               backend_address::kPortText>.c_str()
                      : joined<"le port ", backend_address::kPortText,
                               " appartient à un autre programme">.c_str()));
  }

  (void)child->kill();  // an already ended backend counts as stopped
  child->wait();

  const auto names = backend_file_names(ctx.edition);
  ctx.processes.kill_tree(pid);
  // What detached from the backend's tree (double fork, setsid) was re-parented to the shell.
  ctx.processes.kill_adopted_orphans();
  std::vector<platform::Processes::NameKill> kills = {{names.target, {}}, {names.plain, {}}};
  for (const auto image : platform::names::python_images) {
    kills.push_back({std::string(image), std::string(kServerCommandLine)});
  }
  ctx.processes.kill_by_names(kills);

  console::out("[App] Backend arrêté");
  child.reset();
}

}  // namespace veltara::backend
