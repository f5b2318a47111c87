// veltara-demo-backend: the substitute for the product's backend server. It listens on
// 127.0.0.1:8001 only and implements the endpoints the shell relies on (docs/backend-contract.md).
// Test switches come from VELTARA_DEMO_* environment variables.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "routes.hpp"

extern char** environ;

namespace {

using demo_backend::log_line;
using demo_backend::ReadyMode;
using demo_backend::Settings;

constexpr const char* kHost = "127.0.0.1";
constexpr int kPort = 8001;

// Exit statuses.
constexpr int kBadSettings = 2;
constexpr int kCannotListen = 1;
constexpr int kCrashMode = 3;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::optional<unsigned long> parse_count(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> parse_switch(const std::string& text) {
  if (text.empty() || text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

// Fills `settings` from the environment; on a malformed test switch returns its description.
std::optional<std::string> read_settings(Settings& settings) {
  settings.token = env_or_empty("VELTARA_SECURITY_TOKEN");
  settings.network_mode = env_or_empty("VELTARA_NETWORK_MODE");
  settings.edition = env_or_empty("VELTARA_EDITION");
  settings.strict_asset_coverage = env_or_empty("VELTARA_STRICT_ASSET_COVERAGE");

  if (const std::string delay = env_or_empty("VELTARA_DEMO_READY_DELAY_MS"); !delay.empty()) {
    const std::optional<unsigned long> ms = parse_count(delay);
    if (!ms || *ms > 3'600'000) {
      return "VELTARA_DEMO_READY_DELAY_MS must be a number of milliseconds up to 3600000";
    }
    settings.ready_delay = std::chrono::milliseconds(*ms);
  }

  const std::string mode = env_or_empty("VELTARA_DEMO_READY_MODE");
  constexpr std::string_view kCountedPrefix = "false-then-true:";
  if (mode.empty() || mode == "normal") {
    settings.ready_mode = ReadyMode::kNormal;
  } else if (mode == "status204") {
    settings.ready_mode = ReadyMode::kStatus204;
  } else if (mode == "status503") {
    settings.ready_mode = ReadyMode::kStatus503;
  } else if (mode == "string-true") {
    settings.ready_mode = ReadyMode::kStringTrue;
  } else if (mode == "never-listen") {
    settings.ready_mode = ReadyMode::kNeverListen;
  } else if (mode == "hang") {
    settings.ready_mode = ReadyMode::kHang;
  } else if (mode == "reset") {
    settings.ready_mode = ReadyMode::kReset;
  } else if (mode == "crash") {
    settings.ready_mode = ReadyMode::kCrash;
  } else if (mode.starts_with(kCountedPrefix) &&
             parse_count(std::string_view(mode).substr(kCountedPrefix.size()))) {
    settings.ready_mode = ReadyMode::kFalseThenTrue;
    settings.not_ready_answers = *parse_count(std::string_view(mode).substr(kCountedPrefix.size()));
  } else {
    return "unknown VELTARA_DEMO_READY_MODE \"" + mode +
           "\" (normal, status204, status503, string-true, never-listen, hang, reset, crash, "
           "false-then-true:N)";
  }

  const std::optional<bool> ignore = parse_switch(env_or_empty("VELTARA_DEMO_IGNORE_SHUTDOWN"));
  const std::optional<bool> spawn = parse_switch(env_or_empty("VELTARA_DEMO_SPAWN_CHILD"));
  const std::optional<bool> control = parse_switch(env_or_empty("VELTARA_DEMO_TEST_CONTROL"));
  const std::optional<bool> detach = parse_switch(env_or_empty("VELTARA_DEMO_DETACH_SERVER"));
  if (!ignore || !spawn || !control || !detach) {
    return "VELTARA_DEMO_IGNORE_SHUTDOWN, VELTARA_DEMO_SPAWN_CHILD, VELTARA_DEMO_TEST_CONTROL and "
           "VELTARA_DEMO_DETACH_SERVER take 0 or 1";
  }
  settings.ignore_shutdown = *ignore;
  settings.spawn_child = *spawn;
  settings.detach_server = *detach;
  settings.test_control = *control;
  return std::nullopt;
}

// Starts a long-lived child ("sleep 300") that stays in this process's tree and group, so that
// stopping the backend can be shown to reach its descendants. The child's environment lacks the
// security token; it ends by itself after five minutes if nothing stops it.
bool spawn_sleeping_child() {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("VELTARA_SECURITY_TOKEN=")) env.push_back(*entry);
  }
  env.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  char program[] = "sleep";
  char seconds[] = "300";
  char* argv[] = {program, seconds, nullptr};
  pid_t child = 0;
  const int error = posix_spawnp(&child, program, nullptr, &attr, argv, env.data());
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    std::fprintf(stderr, "[demo-backend] cannot start the child process: %s\n",
                 std::generic_category().message(error).c_str());
    return false;
  }
  log_line("[demo-backend] child process started: pid " + std::to_string(child));
  return true;
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// VELTARA_DEMO_DETACH_SERVER=1: the server runs detached, as daemon modes do. This process forks a
// child that leaves the session (setsid) and forks the server, then ends at once, so the server is
// an orphan in a session of its own. This process stays as a launcher: it prints the server's
// process id and ends (status 0) when the server has ended. Returns only in the server, true; false
// when the forks could not be made.
bool detach_server() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t middle = fork();
  if (middle < 0) return false;
  if (middle == 0) {
    close(fds[0]);
    setsid();
    const pid_t server = fork();
    if (server != 0) _exit(server < 0 ? 1 : 0);  // the server is orphaned
    // The server keeps the write end until it ends: the launcher waits for that.
    write_all(fds[1], std::to_string(getpid()) + "\n");
    return true;
  }
  close(fds[1]);
  std::string text;
  bool announced = false;
  char buffer[64];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (!announced && text.find('\n') != std::string::npos) {
      announced = true;
      log_line("[demo-backend] detached server started: pid " + text.substr(0, text.find('\n')));
    }
  }
  if (!announced) {
    std::fprintf(stderr, "[demo-backend] the detached server could not be started\n");
    std::_Exit(kBadSettings);
  }
  log_line("[demo-backend] the detached server has ended");
  std::_Exit(0);
}

void log_settings(const Settings& settings) {
  log_line("[demo-backend] edition=" + settings.edition + " network_mode=" + settings.network_mode +
           " strict_asset_coverage=" + settings.strict_asset_coverage +
           " token=" + (settings.token.empty() ? "missing" : "present"));
  const std::string mode = env_or_empty("VELTARA_DEMO_READY_MODE");
  log_line("[demo-backend] ready mode=" + (mode.empty() ? std::string("normal") : mode) +
           " delay=" + std::to_string(settings.ready_delay.count()) + "ms" +
           (settings.ignore_shutdown ? " ignore-shutdown" : ""));
}

// Listens on 127.0.0.1:8001 and answers until the shell asks the backend to stop (or the server
// fails), then ends the process at once. Returns only when it cannot listen.
int serve(const Settings& settings) {
  std::mutex mutex;
  std::condition_variable stop_requested;
  std::optional<int> exit_status;
  const auto request_exit = [&](int status) {
    const std::lock_guard lock(mutex);
    if (!exit_status) exit_status = status;
    stop_requested.notify_all();
  };

  demo_backend::Routes routes(settings, [&] { request_exit(0); });
  httplib::Server server;
  // SO_REUSEADDR only: cpp-httplib's default also sets SO_REUSEPORT, which would let a second
  // backend bind the same port instead of failing.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Slow answers and held polls each keep a worker: more than the library's default of eight.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  routes.install(server);

  errno = 0;
  if (!server.bind_to_port(kHost, kPort)) {
    const int error = errno;
    const std::string why = error == EADDRINUSE || error == 0
                                ? "the port is already in use"
                                : std::generic_category().message(error);
    std::fprintf(stderr, "[demo-backend] cannot listen on %s:%d: %s\n", kHost, kPort, why.c_str());
    return kCannotListen;
  }
  log_line("[demo-backend] listening on http://127.0.0.1:8001");

  std::thread listener([&] {
    server.listen_after_bind();
    request_exit(kCannotListen);
  });

  std::unique_lock lock(mutex);
  stop_requested.wait(lock, [&] { return exit_status.has_value(); });
  log_line(*exit_status == 0 ? "[demo-backend] stopped at the shell's request"
                             : "[demo-backend] the server stopped unexpectedly");
  // Leave at once: workers may still be parked on idle keep-alive connections, and the answer to
  // the shutdown request has already been written.
  std::_Exit(*exit_status);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  // Children are never waited for: let the system reap them instead of leaving zombies.
  signal(SIGCHLD, SIG_IGN);

  Settings settings;
  if (const std::optional<std::string> problem = read_settings(settings)) {
    std::fprintf(stderr, "[demo-backend] %s\n", problem->c_str());
    return kBadSettings;
  }
  log_settings(settings);

  if (settings.spawn_child && !spawn_sleeping_child()) return kBadSettings;

  if (settings.ready_mode == ReadyMode::kCrash) {
    std::fprintf(stderr, "[demo-backend] simulated crash during start-up (crash mode)\n");
    return kCrashMode;
  }
  if (settings.ready_mode == ReadyMode::kNeverListen) {
    log_line("[demo-backend] never listening (never-listen mode)");
    while (true) pause();
  }
  if (settings.detach_server && !detach_server()) {
    const std::string why = std::generic_category().message(errno);
    std::fprintf(stderr, "[demo-backend] cannot detach the server: %s\n", why.c_str());
    return kBadSettings;
  }
  return serve(settings);
}
