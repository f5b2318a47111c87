// Process entry of the Veltara desktop shell on Linux: the composition root, the one place that
// picks the GTK and POSIX implementations of the platform seams.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "main/app/application.hpp"
#include "main/app/first_picture.hpp"
#include "main/assets/embedded.hpp"
#include "main/common/application_folder.hpp"
#include "main/common/user_folders.hpp"
#include "main/runtime/boot_trace.hpp"
#include "platform/display_backend.hpp"
#include "platform/gtk/gtk_webshell.hpp"
#include "platform/posix/file_registry.hpp"
#include "platform/posix/http.hpp"
#include "platform/posix/inherited_pipe.hpp"
#include "platform/posix/posix_environment.hpp"
#include "platform/posix/process.hpp"
#include "platform/posix/secure_random.hpp"

namespace veltara {
namespace {

// How the window system is set up: the engine's folders, the product's name and icons, the
// display server to use.
platform::gtk::GtkWebShellOptions shell_options(
    const platform::Environment& env, const std::optional<std::filesystem::path>& app_folder) {
  platform::gtk::GtkWebShellOptions options;
  // The browser engine keeps its own per-user data under the application identifier.
  if (auto engine = user_folders::browser_engine(env, app::kIdentifier)) {
    options.data_directory = engine->data.string();
    options.cache_directory = engine->cache.string();
  }
  // The product name and the icon, as the embedded configuration gives them; the icons lie in
  // the application folder beside the executable (without it, the toolkit's default icon).
  options.program_name = app::kProductName;
  if (app_folder) {
    for (const char* icon : app::kWindowIconFiles) options.icon_files.push_back(*app_folder / icon);
  }
  // X11 where the session offers it (XWayland included), for the window positions the panel and
  // display commands need; Wayland alone natively; the user's GDK_BACKEND above both.
  options.display_backends =
      platform::choose_display_backends(
          {env.get("GDK_BACKEND"), env.get("WAYLAND_DISPLAY"), env.get("DISPLAY")})
          .value_or("");
  return options;
}

// The display server taken, and the sandbox when the engine runs without it: said once, on
// standard output (the windows show either way).
void report_display(platform::gtk::GtkWebShell& shell) {
  console::out("[Startup] Affichage : " + shell.window_system());
  if (!shell.sandbox_off().empty()) {
    console::out("[Startup] Bac a sable du moteur web indisponible (" + shell.sandbox_off() +
                 ") : les pages s'affichent sans lui");
  }
}

}  // namespace
}  // namespace veltara

int main(int argc, char** argv) {
  veltara::boot::mark_start();
  using namespace veltara;
  // The trace and the diagnostics go to whatever reads the standard streams; a reader that has
  // gone must not end the shell (and leave the backend behind).
  platform::posix::ignore_broken_pipes();
  // The launcher's picture (linux_launcher.cpp), on screen until the splash is drawn over it.
  auto first_picture = platform::posix::take_inherited_pipe(app::kFirstPictureVariable);

  platform::posix::PosixEnvironment env;
  auto registry = platform::posix::FileRegistry::from_environment();
  platform::posix::OpenSslRandom random;
  auto http = platform::posix::make_http_client();
  auto processes = platform::posix::make_processes();

  // Declared first so that it outlives the application, whose workers may still post to it.
  std::unique_ptr<platform::gtk::GtkWebShell> shell;
  app::Application application({env, registry, *http, *processes, random},
                               assets::embedded_assets());
  application.arguments.assign(argv + 1, argv + argc);
  application.use_backend();
  application.prepare();

  const auto app_folder = application_folder(env);
  // A relaunch starts the program as the user does: through the launcher beside this executable.
  if (app_folder && std::filesystem::exists(*app_folder / app::kLauncherExecutable)) {
    application.entry_program = *app_folder / app::kLauncherExecutable;
  }
  const auto options = shell_options(env, app_folder);
  auto created = platform::gtk::GtkWebShell::create(&argc, &argv, options);
  if (!created) {
    console::err("[Startup] Impossible d'ouvrir l'affichage : " + created.error());
    return EXIT_FAILURE;
  }
  shell = std::move(*created);
  if (app_folder) {
    if (const auto tray_icon = *app_folder / app::kTrayIconFile;
        std::filesystem::exists(tray_icon)) {
      shell->set_tray_icon(tray_icon.string());
    }
  }
  if (auto started = application.start(*shell); !started) {
    console::err(started.error());
    return EXIT_FAILURE;
  }
  // The splash is drawn: once the display has it, the launcher's picture may go.
  if (first_picture) {
    shell->sync_display();
    first_picture.reset();
  }
  // Once the windows exist: the engine, and with it the sandbox's outcome, starts with them.
  report_display(*shell);
  // The backend thread is detached and may still be waiting on the network: end the process
  // here rather than run destructors under it.
  const int status = application.run();
  application.exit_now(status);
  return status;
}
