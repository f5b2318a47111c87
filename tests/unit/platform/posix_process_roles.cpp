/*
 * This code lets the test program act as its own helper processes and gives the tests the means to
 * watch them. A static initialiser looks for a role in the environment and, if there is one, plays
 * it and never reaches the tests. Helpers report through a FIFO that HelperReports creates and
 * reads, so it must exist before a helper starts. The remaining functions supply program names and
 * wait for or reap processes by pid.
 */
#include "posix_process_roles.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#include "platform/posix/process.hpp"

extern char** environ;

namespace veltara::testing {
namespace {

namespace fs = std::filesystem;

// The open lacks O_CREAT and would block on a FIFO without a reader, so it relies on HelperReports
// holding the read end. Without a path the line is dropped silently.
void report(const std::string& line) {
  const char* path = std::getenv("VELTARA_TEST_REPORT");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());  // shorter than PIPE_BUF: one piece
  ::close(fd);
}

// pause returns after a handled signal, hence the loop.
[[noreturn]] void wait_forever() {
  for (;;) ::pause();
}

// With a child program the process forks once and the child turns into that program. Otherwise it
// builds a chain: for depth 2, P forks A, A forks B, and B alone reports "fork P A B".
[[noreturn]] void play_fork() {
  if (const char* program = std::getenv("VELTARA_TEST_CHILD_PROGRAM")) {
    const pid_t child = ::fork();
    if (child == 0) {
      // NOLINTBEGIN(concurrency-mt-unsafe): in a forked child, where only this thread exists
      ::setenv("VELTARA_TEST_ROLE", "sleep", 1);
      ::unsetenv("VELTARA_TEST_CHILD_PROGRAM");
      // NOLINTEND(concurrency-mt-unsafe)
      ::execl(program, program, static_cast<char*>(nullptr));
      ::_exit(4);
    }
    report("fork " + std::to_string(::getpid()) + " " + std::to_string(child));
    wait_forever();
  }
  const char* depth_text = std::getenv("VELTARA_TEST_DEPTH");
  int depth = depth_text != nullptr ? std::atoi(depth_text) : 1;
  std::string chain = std::to_string(::getpid());
  while (depth-- > 0) {
    const pid_t child = ::fork();
    if (child < 0) ::_exit(3);
    // Each parent stops here, so only the youngest process goes on to lengthen the chain and
    // report it.
    if (child > 0) wait_forever();
    chain += " " + std::to_string(::getpid());
  }
  report("fork " + chain);
  wait_forever();
}

// Here the report path names an ordinary file, created if need be, because the whole environment
// is too much for one FIFO line.
[[noreturn]] void play_env() {
  std::string text = "cwd=" + fs::current_path().string() + "\n";
  for (char** e = environ; *e != nullptr; ++e) text += std::string(*e) + "\n";
  const char* path = std::getenv("VELTARA_TEST_REPORT");
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
  ::_exit(0);
}

[[noreturn]] void play_shell() {
  if (const char* guard = std::getenv("VELTARA_TEST_GUARD")) {
    platform::posix::use_guard_program(guard);
  }
  platform::posix::PosixProcesses processes;
  long backend = -1;
  std::unique_ptr<platform::ChildProcess> child;
  // The join makes `backend` and `child` ready to read afterwards. The handle lives outside the
  // thread, so the thread's end does not destroy it.
  std::thread([&] {
    platform::SpawnSpec desc;
    desc.program = std::getenv("VELTARA_TEST_BACKEND");
    // This replaces the "shell" role that the backend would otherwise inherit, which would make it
    // start a backend of its own.
    desc.added_env = {{"VELTARA_TEST_ROLE", "fork"}};
    desc.detached = std::getenv("VELTARA_TEST_DETACHED") != nullptr;
    auto started = processes.spawn(desc);
    if (started) {
      backend = (*started)->pid();
      child = std::move(*started);
    }
  }).join();
  report("shell " + std::to_string(backend));
  wait_forever();
}

[[noreturn]] void play(const std::string& role) {
  ::signal(SIGTERM, SIG_IGN);
  // SIGTERM is ignored by now, so a helper that ends during a test was ended by something
  // stronger.
  if (role == "sleep") {
    report("sleep " + std::to_string(::getpid()));
    wait_forever();
  }
  if (role == "fork") play_fork();
  if (role == "env") play_env();
  if (role == "shell") play_shell();
  ::_exit(2);
}

// Makes the FIFO at `path` and opens it for reading.
int open_fifo(const fs::path& path) {
  ::mkfifo(path.c_str(), 0600);
  // O_NONBLOCK lets the open return although no writer exists yet.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Runs before the tests start when this program was started as a helper.
const bool helper_role_played = [] {
  // Initialisers at namespace scope run before main, and play never returns, so a helper does not
  // get as far as running tests.
  if (const char* role = std::getenv("VELTARA_TEST_ROLE")) play(role);
  return false;
}();

}  // namespace

// The suffix is made once per process, so the same stem gives the same name each time within a
// run.
std::string unique_name(const std::string& stem) {
  static const std::string suffix = [] {
    std::random_device device;
    return std::to_string(::getpid()) + "x" + std::to_string(device() % 100000);
  }();
  return stem + suffix;
}

fs::path helper_program(const fs::path& dir, const std::string& name) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path target = dir / name;
  std::error_code ec;
  if (fs::exists(target, ec)) return target;
  // A hard link makes /proc/<pid>/exe show the new name, where a symbolic link would show the
  // original. Linking fails across file systems, so a copy is the fallback.
  fs::create_hard_link(self, target, ec);
  if (ec) fs::copy_file(self, target, fs::copy_options::overwrite_existing);
  return target;
}

std::vector<std::pair<std::string, std::string>> role_env(const std::string& role,
                                                          const fs::path& report) {
  return {{"VELTARA_TEST_ROLE", role}, {"VELTARA_TEST_REPORT", report.string()}};
}

// The read end must be opened first: a non-blocking open for writing fails on a FIFO that has no
// reader. The members are initialised in this order because they are declared in it.
HelperReports::HelperReports(const fs::path& dir)
    : path_(dir / "reports"),
      read_fd_(open_fifo(path_)),
      // A writer of our own keeps the FIFO from reading as ended between helpers.
      keep_fd_(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {}

HelperReports::~HelperReports() {
  ::close(read_fd_);
  ::close(keep_fd_);
}

// One read may bring several lines or part of one, so `pending_` keeps the rest for the next call.
// From "shell 12\nfork 12 13\n" the first call returns {"shell", "12"} and the second {"fork",
// "12", "13"}.
std::vector<std::string> HelperReports::next() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::istringstream line(pending_.substr(0, end));
      pending_.erase(0, end + 1);
      std::vector<std::string> words;
      for (std::string word; line >> word;) words.push_back(word);
      return words;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    struct pollfd pfd {
      read_fd_, POLLIN, 0
    };
    // A time-out or an interrupted wait goes back to the top, where the deadline decides.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
  }
}

// A pidfd becomes readable when the process ends, even if nobody has reaped it yet, so a zombie
// counts as ended. This also works for processes that are not children of the caller.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  struct pollfd pfd {
    fd, POLLIN, 0
  };
  int ready = 0;
  do {
    ready = ::poll(&pfd, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready > 0;
}

void adopt_orphans() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// WNOHANG means that a process still running is left alone, so callers first make sure it has
// ended.
void reap(pid_t pid) {
  ::waitpid(pid, nullptr, WNOHANG);
}

}  // namespace veltara::testing
