#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "main/backend/backend_files.hpp"
#include "main/common/backend_address.hpp"
#include "main/editions/edition.hpp"
#include "main/runtime/backend_slot.hpp"
#include "main/runtime/frame_signal.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/webshell.hpp"

namespace veltara::backend {

// How long the splash waits for the main window's first frame before it closes all the same.
inline constexpr std::chrono::milliseconds kFirstFrameDeadline{6000};
// The readiness wait: up to kReadyAttempts questions kReadyPause apart (some twenty seconds for a
// backend to start), each given little time since the backend is on this machine.
inline constexpr int kReadyAttempts = 40;
inline constexpr std::chrono::milliseconds kReadyPause{500};
inline constexpr std::chrono::milliseconds kReadyConnectTimeout{500};
inline constexpr std::chrono::milliseconds kReadyReadTimeout{800};
inline constexpr const char* kReadyTimeoutText =
    "Le serveur n'a pas pu démarrer dans le temps imparti";
inline constexpr const char* kNoAppFolderText =
    "Backend introuvable : le dossier de l'application est inconnu";
inline constexpr const char* kPortTakenText =
    joined<"Le port ", backend_address::kPortText,
           " est déjà utilisé par un autre programme : Veltara ne peut pas s'y fier">.c_str();

// The text for a backend that ended before it was ready: its exit status, or the signal that
// ended it (given as a negative status).
std::string early_exit_text(int status);

// What the readiness wait learns about the backend it started, at each attempt.
struct ReadinessProbe {
  // Who listens on port 8001: the backend and its descendants only, nobody, or another program.
  std::function<platform::PortOwner()> port_owner;
  // The backend's exit status once it has ended.
  std::function<std::optional<int>()> exit_status;
};

// What the set-up step hands to the backend thread. The thread is detached: the shell, the
// process and HTTP layers and the edition must live until the process ends.
struct BackendContext {
  platform::WebShell& shell;
  platform::Processes& processes;
  platform::HttpClient& http;
  const editions::EditionManifest& edition;
  // The application folder (see application_folder); none when it is unknown, and then no backend
  // is looked for anywhere else.
  std::optional<std::filesystem::path> app_dir;
  std::string token;
  std::string language;
  std::string network_mode;
  std::shared_ptr<app::BackendSlot> slot;
  Sleeper sleep;  // empty: real pauses
  // Marked by the main window's first frames (none: the splash closes without waiting).
  std::shared_ptr<app::FrameSignal> main_painted{};
  std::chrono::milliseconds first_frame_deadline = kFirstFrameDeadline;
};

// The variables added to the shell's own environment for the backend, in order.
std::vector<std::pair<std::string, std::string>> backend_environment(
    const std::string& token, const std::string& network_mode,
    const editions::EditionManifest& edition);

// Finds the backend (see find_backend) and starts it with its environment, in its working folder,
// without a console window and with the standard streams inherited.
Result<std::unique_ptr<platform::ChildProcess>> spawn_server(const BackendContext& ctx);

// Polls GET /api/ready up to kReadyAttempts times, kReadyPause apart, telling the pages each
// attempt. Answers the attempt at which the backend said it was ready, or kReadyTimeoutText. Only
// the backend's own listener is asked: when another program listens on the port the wait ends at
// once with kPortTakenText, and when the backend has ended it ends at once with early_exit_text.
Result<int> wait_for_server(platform::WebShell& shell, platform::HttpClient& http,
                            const Sleeper& sleep, const ReadinessProbe& probe);

// The backend thread: from the splash screen to the working interface, or to one "loading-error".
// Reaches the windows only by posting to the UI thread. Ends quietly when the application closes
// under it.
void launch_thread(BackendContext ctx);

// Starts launch_thread detached. When the system cannot give a thread, answers the error instead
// of ending the process.
Result<void> start_launch_thread(BackendContext ctx);

}  // namespace veltara::backend
