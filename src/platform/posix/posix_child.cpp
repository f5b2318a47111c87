#include "platform/posix/posix_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/posix/spawn_plan.hpp"
#include "platform/posix/spawner.hpp"

namespace veltara::platform::posix::launch {
namespace {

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

}  // namespace

PosixChild::~PosixChild() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
  if (r == 0) {
    Spawner::instance().adopt(pid_);  // still running: released, not stopped
  } else {
    Spawner::instance().forget(pid_);  // reaped (or reaped by someone else)
  }
}

Result<void> PosixChild::kill() {
  {
    std::lock_guard guard(lock_);
    if (status_) return {};
  }
  if (::kill(pid_, SIGKILL) == 0 || errno == ESRCH) return {};
  return make_error(os_error_text(errno));
}

int PosixChild::wait() {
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

std::optional<int> PosixChild::exit_status() {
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

Result<CapturedOutput> PosixChild::wait_with_output() {
  if (out_fd_ < 0 && err_fd_ < 0) return CapturedOutput{wait(), {}, {}};
  // Without a pidfd nothing tells when the child ends while a descendant keeps the pipes open: it
  // is then looked at this often.
  constexpr std::chrono::milliseconds kExitPollInterval{100};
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
    const int ready =
        ::poll(fds, count, pidfd >= 0 ? -1 : static_cast<int>(kExitPollInterval.count()));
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

}  // namespace veltara::platform::posix::launch
