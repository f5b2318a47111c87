// The program's entry on Linux: shows the splash as the last start left it within milliseconds,
// before the toolkit and the browser engine are loaded (they take a large part of a second), then
// becomes the shell itself (exec, same process, same arguments) beside it in the application
// folder. The shell ends the picture once its own splash is drawn over it.
//
// The picture is shown only where the shell will use X11, from a description written by the
// shell of this installation and this version, in the user's own folder (first_picture.hpp);
// otherwise, or when anything about it is wrong, the shell starts at once and shows its splash
// as it always does. Nothing here is said on the console: the shell reports its own start.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/files.hpp"
#include "main/app/first_picture.hpp"
#include "main/app/product.hpp"
#include "main/common/application_folder.hpp"
#include "platform/display_backend.hpp"
#include "platform/posix/inherited_pipe.hpp"
#include "platform/posix/own_file.hpp"
#include "platform/posix/posix_environment.hpp"
#include "platform/x11/first_picture_window.hpp"

namespace veltara {
namespace {

// Whether the shell's windows will be on an X display: its own choice of display server, or the
// user's GDK_BACKEND when set.
bool shell_uses_x11(const platform::Environment& env) {
  const platform::DisplaySession session{env.get("GDK_BACKEND"), env.get("WAYLAND_DISPLAY"),
                                         env.get("DISPLAY")};
  const std::string backends =
      platform::choose_display_backends(session).value_or(session.gdk_backend.value_or(""));
  return session.x_display && backends.rfind("x11", 0) == 0;
}

// Shows the picture the description names and hands the shell the pipe that ends it.
void show_first_picture(const platform::Environment& env, const std::filesystem::path& program) {
  if (!shell_uses_x11(env)) return;
  const auto file = app::first_picture_file(env);
  if (!file) return;
  const auto text = platform::posix::read_own_file(*file, app::kLargestFirstPictureFile);
  if (!text) return;
  const auto described = app::parse_first_picture(*text);
  if (!described || described->version != app::kVersion || described->program != program) return;
  const auto png = platform::posix::read_own_file(described->picture, app::kLargestPictureFile);
  if (!png) return;
  const auto released = platform::x11::show_until_released(
      *png, {described->x, described->y, described->width, described->height},
      {app::kProductName, app::kProductName, app::kProductName});
  if (!released) return;
  if (!platform::posix::hand_down_pipe(*released, app::kFirstPictureVariable)) {
    ::close(*released);  // the picture goes at once
  }
}

}  // namespace
}  // namespace veltara

int main(int /*argc*/, char** argv) {
  using namespace veltara;
  // Started with a standard stream closed, the display's connection or the picture's pipe could
  // take its number and be mistaken for it: each is open, if only on /dev/null.
  int spare = ::open("/dev/null", O_RDWR);
  while (spare >= 0 && spare <= STDERR_FILENO) spare = ::open("/dev/null", O_RDWR);
  if (spare > STDERR_FILENO) ::close(spare);
  platform::posix::PosixEnvironment env;
  const auto folder = application_folder(env);
  if (!folder) {
    std::fputs("[Startup] Dossier de l'application introuvable : le shell ne peut etre lance\n",
               stderr);
    return 127;
  }
  show_first_picture(env, *folder);
  const std::string shell = (*folder / app::kShellExecutable).string();
  ::execv(shell.c_str(), argv);
  const std::string error = files::last_error_text();
  std::fprintf(stderr, "[Startup] Impossible de lancer %s : %s\n", shell.c_str(), error.c_str());
  return 127;
}
