#include "platform/posix/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/posix/process_table.hpp"
#include "platform/posix/socket_owner.hpp"

extern char** environ;

namespace veltara::platform::posix {
namespace {

std::string os_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// Everything a forked child needs, prepared beforehand: between fork and exec the child only
// makes system calls (the parent has other threads, so nothing that may allocate or lock).
struct Prepared {
  std::string program;
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_dir;
  bool own_group = false;  // leads its own process group (and gets a guard)
  bool detached = false;   // outlives the shell: its own session, no parent-death signal
  bool quiet = false;      // standard streams on /dev/null
  int out_fd = -1;         // captured: standard output and error on these pipes, input empty
  int err_fd = -1;
};

struct Outcome {
  pid_t pid = -1;
  int error = 0;
};

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare name is looked up in the shell's PATH, as a command interpreter would.
std::optional<std::string> resolve_program(const std::filesystem::path& program) {
  const std::string name = program.string();
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  const char* path_var = std::getenv("PATH");
  std::string_view dirs = path_var != nullptr ? path_var : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::filesystem::path candidate_path =
        std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / name;
    const std::string candidate = candidate_path.string();
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<Prepared> prepare(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& added_env,
                         const std::filesystem::path& working_dir,
                         const std::vector<std::string>& removed_env = {}) {
  Prepared p;
  auto resolved = resolve_program(program);
  if (!resolved) return make_error(os_error_text(ENOENT));
  p.program = *resolved;
  p.argv_storage.push_back(program.string());
  p.argv_storage.insert(p.argv_storage.end(), args.begin(), args.end());

  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view key = entry.substr(0, entry.find('='));
    bool removed = false;
    for (const auto& name : removed_env) removed = removed || key == name;
    if (!removed) p.env_storage.emplace_back(entry);
  }
  for (const auto& [key, value] : added_env) {
    const std::string prefix = key + "=";
    bool replaced = false;
    for (auto& entry : p.env_storage) {
      if (entry.compare(0, prefix.size(), prefix) == 0) {
        entry = prefix + value;
        replaced = true;
        break;
      }
    }
    if (!replaced) p.env_storage.push_back(prefix + value);
  }

  for (auto& a : p.argv_storage) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  for (auto& e : p.env_storage) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  p.working_dir = working_dir.string();
  return p;
}

void write_all_int(int fd, int value) {
  const char* data = reinterpret_cast<const char*>(&value);
  size_t left = sizeof value;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

void write_all_byte(int fd) {
  const char byte = 1;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);  // SIGKILL/SIGSTOP just fail
  sigset_t none;
  sigemptyset(&none);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): in a forked child, where only this thread exists
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Marks every descriptor from `first` up as close-on-exec (or closes them).
void shut_descriptors(unsigned first, bool close_now) {
  const unsigned flags = close_now ? 0U : CLOSE_RANGE_CLOEXEC;
  if (::syscall(SYS_close_range, first, ~0U, flags) == 0) return;
  const long max_fd = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (max_fd > 0 ? max_fd : 1024); ++fd) {
    if (close_now) {
      ::close(static_cast<int>(fd));
    } else {
      ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
  }
}

// `go_fd`, when open, is read before anything runs: the parent writes one byte once the group's
// guard is in place, and closes it unwritten if it could not go on (or dies).
[[noreturn]] void exec_child(const Prepared& p, pid_t parent, int error_fd, int null_fd,
                             int go_fd) {
  reset_signals();
  if (p.detached) {
    ::setsid();
  } else {
    if (p.own_group) ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request above took effect.
    if (::getppid() != parent) ::_exit(127);
  }
  if (go_fd >= 0) {
    char go = 0;
    ssize_t n = 0;
    do {
      n = ::read(go_fd, &go, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) ::_exit(127);
  }
  if (p.quiet && null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
  }
  if (p.out_fd >= 0 && p.err_fd >= 0) {  // both above 2: see spawn()
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    ::dup2(p.out_fd, STDOUT_FILENO);
    ::dup2(p.err_fd, STDERR_FILENO);
  }
  // Only the standard streams are handed down; the error pipe closes at exec.
  shut_descriptors(3, false);
  if (!p.working_dir.empty() && ::chdir(p.working_dir.c_str()) != 0) {
    write_all_int(error_fd, errno);
    ::_exit(127);
  }
  ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
  write_all_int(error_fd, errno);
  ::_exit(127);
}

// The guard of one process group, in the forked child: hands the lifeline over as descriptor 3 and
// the standard streams to /dev/null, then becomes the guard program. Should that fail, the child
// plays the guard itself (a copy of this process, so a much bigger one).
[[noreturn]] void guard_main(pid_t group, const char* program, char* const argv[], int lifeline_fd,
                             int null_fd) {
  ::prctl(PR_SET_NAME, "veltara-guard");
  reset_signals();
  ::signal(SIGPIPE, SIG_IGN);
  ::setpgid(0, 0);  // out of the terminal's reach: Ctrl+C is the shell's to handle
  int lifeline = lifeline_fd;
  if (lifeline < 3) lifeline = ::fcntl(lifeline, F_DUPFD, 3);
  if (null_fd >= 0) {
    int nul = null_fd < 3 ? ::fcntl(null_fd, F_DUPFD, 3) : null_fd;
    ::dup2(nul, STDIN_FILENO);
    ::dup2(nul, STDOUT_FILENO);
    ::dup2(nul, STDERR_FILENO);
  }
  if (lifeline != 3) ::dup2(lifeline, 3);
  ::fcntl(3, F_SETFD, 0);  // kept across exec
  // Above all, drop the lifeline's write end: the guard must not keep the shell "alive".
  shut_descriptors(4, true);
  if (program != nullptr) {
    char* const no_env[] = {nullptr};
    ::execve(program, argv, no_env);
  }
  for (;;) {
    struct pollfd pfd {
      3, POLLIN, 0
    };
    const int ready = ::poll(&pfd, 1, 1000);
    if (ready > 0) {
      char byte = 0;
      const ssize_t n = ::read(3, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        ::kill(-group, SIGKILL);
        ::_exit(0);
      }
    }
    if (::kill(-group, 0) != 0 && errno == ESRCH) ::_exit(0);
  }
}

// The guard program beside the running executable, when there is one.
std::string default_guard_program() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::string candidate = (exe.parent_path() / "veltara-guard").string();
  return is_executable_file(candidate) ? candidate : std::string();
}

std::mutex guard_program_lock;
std::optional<std::string> chosen_guard_program;  // set by use_guard_program

std::string guard_program() {
  std::lock_guard lock(guard_program_lock);
  if (!chosen_guard_program) chosen_guard_program = default_guard_program();
  return *chosen_guard_program;
}

// Forks every child. Lives as long as the process so that the children's parent-death signal
// only fires when the process ends. Also reaps guards and released children.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // never destroyed: its thread never ends
    return *spawner;
  }

  Outcome run(const Prepared& p) {
    auto job = std::make_shared<Job>();
    job->prepared = &p;
    auto done = job->result.get_future();
    {
      std::lock_guard guard(lock_);
      jobs_.push_back(job);
    }
    wake_.notify_one();
    return done.get();
  }

  // Reaps the process once it has ended.
  void adopt(pid_t pid) {
    {
      std::lock_guard guard(lock_);
      reap_.push_back(pid);
    }
    wake_.notify_one();
  }

 private:
  struct Job {
    const Prepared* prepared = nullptr;
    std::promise<Outcome> result;
  };

  Spawner() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      lifeline_read_ = fds[0];
      lifeline_write_ = fds[1];  // held until the process ends, never written
    }
    null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock guard(lock_);
    for (;;) {
      if (jobs_.empty()) {
        if (reap_.empty()) {
          wake_.wait(guard);
        } else {
          wake_.wait_for(guard, std::chrono::seconds(1));
        }
      }
      while (!jobs_.empty()) {
        auto job = jobs_.front();
        jobs_.pop_front();
        guard.unlock();
        job->result.set_value(fork_child(*job->prepared));
        guard.lock();
      }
      std::erase_if(reap_, [](pid_t pid) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      });
    }
  }

  Outcome fork_child(const Prepared& p) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, errno};
    // A group with a guard: the child waits at the start line until the guard watches its group,
    // so that nothing it starts can outlive the shell, however early the shell dies.
    const bool guarded = p.own_group && lifeline_read_ >= 0;
    int go_fds[2] = {-1, -1};
    if (guarded && ::pipe2(go_fds, O_CLOEXEC) != 0) {
      const int error = errno;
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      return {-1, error};
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int error = errno;
      for (const int fd : {pipe_fds[0], pipe_fds[1], go_fds[0], go_fds[1]}) {
        if (fd >= 0) ::close(fd);
      }
      return {-1, error};
    }
    if (pid == 0) {
      ::close(pipe_fds[0]);
      if (guarded) ::close(go_fds[1]);
      exec_child(p, parent, pipe_fds[1], null_fd_, go_fds[0]);
    }
    ::close(pipe_fds[1]);
    if (p.own_group) ::setpgid(pid, pid);  // also done by the child; whichever comes first
    if (guarded) {
      ::close(go_fds[0]);
      start_guard(pid);
      write_all_byte(go_fds[1]);
      ::close(go_fds[1]);
    }
    // The pipe closes at a successful exec; otherwise it carries the child's errno.
    int child_error = 0;
    ssize_t n = 0;
    do {
      n = ::read(pipe_fds[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    ::close(pipe_fds[0]);
    if (n == sizeof child_error) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return {-1, child_error};
    }
    return {pid, 0};
  }

  // The guard of group `group` (its leader not yet started): kills the group when the shell goes,
  // and leaves by itself once the group is empty.
  void start_guard(pid_t group) {
    // Everything the guard's child needs is made before the fork.
    std::string program = guard_program();
    std::string group_text = std::to_string(group);
    char name[] = "veltara-guard";
    char* const argv[] = {name, group_text.data(), nullptr};
    const pid_t guard = ::fork();
    if (guard == 0) {
      guard_main(group, program.empty() ? nullptr : program.c_str(), argv, lifeline_read_,
                 null_fd_);
    }
    if (guard > 0) {
      std::lock_guard lock(lock_);
      reap_.push_back(guard);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<pid_t> reap_;
  int lifeline_read_ = -1;
  int lifeline_write_ = -1;
  int null_fd_ = -1;
};

// The child's exit is observed without reaping it (WNOWAIT), so its process id stays reserved
// until the handle is released: a later kill by id cannot hit an unrelated process.
class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid, int out_fd = -1, int err_fd = -1)
      : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  ~PosixChild() override {
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
    const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
    if (r == 0) Spawner::instance().adopt(pid_);  // still running: released, not stopped
  }

  long pid() const override { return pid_; }

  Result<void> kill() override {
    {
      std::lock_guard guard(lock_);
      if (status_) return {};
    }
    if (::kill(pid_, SIGKILL) == 0 || errno == ESRCH) return {};
    return make_error(os_error_text(errno));
  }

  int wait() override {
    {
      std::lock_guard guard(lock_);
      if (status_) return *status_;
    }
    siginfo_t info{};
    int r = 0;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    int status = -1;
    if (r == 0) status = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    std::lock_guard guard(lock_);
    status_ = status;
    return status;
  }

  std::optional<int> exit_status() override {
    std::lock_guard guard(lock_);
    if (status_) return status_;
    siginfo_t info{};
    int r = 0;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::nullopt;
    if (info.si_pid == 0) return std::nullopt;  // still running
    status_ = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    return status_;
  }

  Result<CapturedOutput> wait_with_output() override;

 private:
  const pid_t pid_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::mutex lock_;
  std::optional<int> status_;
};

// Reads what is available on a non-blocking descriptor; closes it (and sets it to -1) at its end.
void read_available(int& fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    ::close(fd);  // end of stream, or an error that ends it
    fd = -1;
    return;
  }
}

Result<CapturedOutput> PosixChild::wait_with_output() {
  if (out_fd_ < 0 && err_fd_ < 0) return CapturedOutput{wait(), {}, {}};
  CapturedOutput result;
  // The pidfd tells when the child itself has ended, even while a descendant keeps the pipes.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    struct pollfd fds[3];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    if (pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
    const int ready = ::poll(fds, count, pidfd >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) {
      const int error = errno;
      if (pidfd >= 0) ::close(pidfd);
      return make_error(os_error_text(error));
    }
    if (out_fd_ >= 0) read_available(out_fd_, result.out);
    if (err_fd_ >= 0) read_available(err_fd_, result.err);
    bool ended = false;
    if (pidfd >= 0) {
      ended = (fds[count - 1].revents & POLLIN) != 0;
    } else {
      ended = exit_status().has_value();
    }
    if (ended) {
      // Everything the child wrote is in the pipes now; what descendants may still write is not
      // waited for.
      for (int* fd : {&out_fd_, &err_fd_}) {
        if (*fd < 0) continue;
        read_available(*fd, fd == &out_fd_ ? result.out : result.err);
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
      }
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  result.status = wait();
  return result;
}

// A pipe whose both ends close at exec and stay above the standard streams.
bool capture_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    ::close(fds[i]);
    fds[i] = moved;
  }
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) ::close(fds[i]);
  }
  return false;
}

}  // namespace

void use_guard_program(std::string path) {
  std::lock_guard lock(guard_program_lock);
  chosen_guard_program = std::move(path);
}

Result<std::unique_ptr<ChildProcess>> PosixProcesses::spawn(const SpawnSpec& desc) {
  auto prepared =
      prepare(desc.program, desc.args, desc.added_env, desc.working_dir, desc.removed_env);
  if (!prepared) return make_error(prepared.error());
  prepared->detached = desc.detached;
  prepared->own_group = !desc.detached;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (desc.capture_output) {
    if (!capture_pipe(out)) return make_error(os_error_text(errno));
    if (!capture_pipe(err)) {
      const int error = errno;
      ::close(out[0]);
      ::close(out[1]);
      return make_error(os_error_text(error));
    }
    prepared->out_fd = out[1];
    prepared->err_fd = err[1];
  }
  const Outcome outcome = Spawner::instance().run(*prepared);
  if (desc.capture_output) {
    ::close(out[1]);  // the child holds its own copies now
    ::close(err[1]);
  }
  if (outcome.pid < 0) {
    if (desc.capture_output) {
      ::close(out[0]);
      ::close(err[0]);
    }
    return make_error(os_error_text(outcome.error));
  }
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(outcome.pid, out[0], err[0]));
}

int PosixProcesses::run_and_wait(const std::filesystem::path& program,
                                 const std::vector<std::string>& args) {
  auto prepared = prepare(program, args, {}, {});
  if (!prepared) return -1;
  prepared->quiet = true;
  const Outcome outcome = Spawner::instance().run(*prepared);
  if (outcome.pid < 0) return -1;
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(outcome.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

void ignore_broken_pipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

PortOwner PosixProcesses::loopback_listener(long pid, int port) {
  return net::loopback_listener(static_cast<pid_t>(pid), port);
}

void PosixProcesses::kill_tree(long pid) {
  proc::kill_tree(static_cast<pid_t>(pid));
}

void PosixProcesses::kill_by_image_name(const std::string& image_name) {
  for (pid_t pid : proc::find_by_image(image_name, nullptr)) ::kill(pid, SIGKILL);
}

void PosixProcesses::kill_by_command_line(const std::string& image_name,
                                          const std::string& like_pattern) {
  for (pid_t pid : proc::find_by_image(image_name, &like_pattern)) ::kill(pid, SIGKILL);
}

void PosixProcesses::kill_by_names(const std::vector<NameKill>& kills) {
  std::vector<proc::ImageMatch> matches;
  matches.reserve(kills.size());
  for (const auto& kill : kills) {
    matches.push_back({kill.image_name, kill.like_pattern ? &*kill.like_pattern : nullptr});
  }
  for (pid_t pid : proc::find_by_images(matches)) ::kill(pid, SIGKILL);
}

std::unique_ptr<Processes> make_processes() {
  return std::make_unique<PosixProcesses>();
}

bool like_match(std::string_view text, std::string_view pattern) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // Greedy matching with backtracking to the last '%': linear in practice.
  size_t t = 0, p = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

}  // namespace veltara::platform::posix
