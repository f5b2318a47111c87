// Process entry of the Veltara desktop shell.
#include <cstdlib>

#include "main/app/boot_trace.hpp"
#include "main/app/startup.hpp"
#include "main/assets/embedded.hpp"
#include "main/common/console.hpp"
#include "platform/gtk/gtk_webshell.hpp"
#include "platform/posix/file_registry.hpp"
#include "platform/posix/posix_environment.hpp"
#include "platform/posix/secure_random.hpp"

int main(int argc, char** argv) {
  veltara::boot::mark_start();
  using namespace veltara;

  platform::posix::PosixEnvironment env;
  auto registry = platform::posix::FileRegistry::from_environment();
  platform::posix::OpenSslRandom random;
  auto http = platform::posix::make_http_client();
  auto processes = platform::posix::make_processes();
  auto shell = platform::gtk::GtkWebShell::create(&argc, &argv);
  if (!shell) {
    console::err("[Startup] Impossible d'ouvrir l'affichage : " + shell.error());
    return EXIT_FAILURE;
  }

  app::Application application({env, registry, *http, *processes, random, **shell},
                               assets::embedded_assets());
  if (auto started = application.start(); !started) {
    console::err(started.error());
    return EXIT_FAILURE;
  }
  return application.run();
}
