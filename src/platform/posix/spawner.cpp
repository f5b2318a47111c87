#include "platform/posix/spawner.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/posix/posix_environment.hpp"
#include "platform/posix/process.hpp"
#include "platform/posix/process_table.hpp"

namespace veltara::platform::posix {
namespace launch {
namespace {

// What runs in a forked child between fork and exec (system calls only), and the small writes the
// spawner makes to its children.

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
  // How often the guard looks whether the group is gone, when the lifeline stays silent.
  constexpr std::chrono::milliseconds kGuardCheckInterval{1000};
  for (;;) {
    struct pollfd pfd {
      3, POLLIN, 0
    };
    const int ready = ::poll(&pfd, 1, static_cast<int>(kGuardCheckInterval.count()));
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
  const auto exe = posix::running_executable();
  if (!exe) return {};
  const std::string candidate = (exe->parent_path() / "veltara-guard").string();
  return is_executable_file(candidate) ? candidate : std::string();
}

std::mutex guard_program_lock;
std::optional<std::string> chosen_guard_program;  // set by use_guard_program

std::string guard_program() {
  std::lock_guard lock(guard_program_lock);
  if (!chosen_guard_program) chosen_guard_program = default_guard_program();
  return *chosen_guard_program;
}

}  // namespace

Spawner& Spawner::instance() {
  static Spawner* spawner = new Spawner();  // never destroyed: its thread never ends
  return *spawner;
}

Outcome Spawner::run(const Prepared& p) {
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

void Spawner::adopt(pid_t pid) {
  {
    std::lock_guard guard(lock_);
    reap_.push_back(pid);
  }
  wake_.notify_one();
}

void Spawner::forget(pid_t pid) {
  std::lock_guard guard(family_lock_);
  forked_.erase(pid);
}

pid_t Spawner::recorded_fork() {
  family_lock_.lock();
  const pid_t pid = ::fork();
  // The child only makes system calls from here on: it leaves its copy of the lock alone.
  if (pid == 0) return 0;
  if (pid > 0) forked_.insert(pid);
  family_lock_.unlock();
  return pid;
}

std::vector<pid_t> Spawner::adopted_orphans() {
  std::vector<pid_t> orphans;
  const pid_t own_group = ::getpgrp();
  // Under the lock: a child forked meanwhile is either not listed yet or already recorded.
  std::lock_guard guard(family_lock_);
  for (const pid_t child : proc::children_of(::getpid())) {
    if (forked_.contains(child)) continue;
    const auto lineage = proc::lineage_of(child);
    // The toolkit's helpers stay in this process's group; an orphan comes from a child's tree,
    // which left it (each child started here leads its own group, or its own session).
    if (!lineage || lineage->group == own_group) continue;
    orphans.push_back(child);
  }
  return orphans;
}

void Spawner::reap_adopted() {
  // Nothing has ended (one system call, the usual case): nothing to look at. WNOWAIT leaves the
  // children kept unreaped, and the toolkit's, as they are.
  siginfo_t info{};
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
  for (const pid_t orphan : adopted_orphans()) ::waitpid(orphan, nullptr, WNOHANG);
}

Spawner::Spawner() {
  // Orphans of the children's trees come to this process rather than to init (see spawner.hpp).
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    lifeline_read_ = fds[0];
    lifeline_write_ = fds[1];  // held until the process ends, never written
  }
  null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::thread([this] { loop(); }).detach();
}

void Spawner::loop() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // The adopted orphans that ended are reaped here at least this often: nothing tells this thread
  // when they end (the toolkit's threads take the signal).
  constexpr std::chrono::milliseconds kReapInterval{1000};
  std::unique_lock guard(lock_);
  for (;;) {
    if (jobs_.empty()) wake_.wait_for(guard, kReapInterval);
    while (!jobs_.empty()) {
      auto job = jobs_.front();
      jobs_.pop_front();
      guard.unlock();
      job->result.set_value(fork_child(*job->prepared));
      guard.lock();
    }
    std::erase_if(reap_, [this](pid_t pid) {
      const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      const bool gone = r == pid || (r < 0 && errno == ECHILD);
      if (gone) forget(pid);
      return gone;
    });
    guard.unlock();
    reap_adopted();
    guard.lock();
  }
}

Outcome Spawner::fork_child(const Prepared& p) {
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
  const pid_t pid = recorded_fork();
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
    forget(pid);
    return {-1, child_error};
  }
  return {pid, 0};
}

void Spawner::start_guard(pid_t group) {
  // Everything the guard's child needs is made before the fork.
  std::string program = guard_program();
  std::string group_text = std::to_string(group);
  char name[] = "veltara-guard";
  char* const argv[] = {name, group_text.data(), nullptr};
  const pid_t guard = recorded_fork();
  if (guard == 0) {
    guard_main(group, program.empty() ? nullptr : program.c_str(), argv, lifeline_read_, null_fd_);
  }
  if (guard > 0) {
    std::lock_guard lock(lock_);
    reap_.push_back(guard);
  }
}

}  // namespace launch

void use_guard_program(std::string path) {
  std::lock_guard lock(launch::guard_program_lock);
  launch::chosen_guard_program = std::move(path);
}

}  // namespace veltara::platform::posix
