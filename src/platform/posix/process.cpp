#include "platform/posix/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/try.hpp"
#include "platform/posix/posix_child.hpp"
#include "platform/posix/process_table.hpp"
#include "platform/posix/socket_owner.hpp"
#include "platform/posix/spawn_plan.hpp"
#include "platform/posix/spawner.hpp"

// The process layer in four pieces: spawn_plan (what a child needs, prepared before the fork),
// spawner (the thread that forks, what runs in the child, the group guards), posix_child (a
// started child), and here the Processes interface over them.
namespace veltara::platform::posix {
namespace {

using launch::os_error_text;
using launch::Outcome;
using launch::Spawner;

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

Result<std::unique_ptr<ChildProcess>> PosixProcesses::spawn(const SpawnSpec& desc) {
  auto prepared =
      launch::prepare(desc.program, desc.args, desc.added_env, desc.working_dir, desc.removed_env);
  if (!prepared) return failure(prepared);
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
  return std::unique_ptr<ChildProcess>(
      std::make_unique<launch::PosixChild>(outcome.pid, out[0], err[0]));
}

int PosixProcesses::run_and_wait(const std::filesystem::path& program,
                                 const std::vector<std::string>& args) {
  auto prepared = launch::prepare(program, args, {}, {});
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
  Spawner::instance().forget(outcome.pid);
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
  return net::loopback_listener(static_cast<pid_t>(pid), port,
                                [] { return Spawner::instance().adopted_orphans(); });
}

void PosixProcesses::kill_tree(long pid) {
  proc::kill_tree(static_cast<pid_t>(pid));
}

void PosixProcesses::kill_adopted_orphans() {
  proc::kill_trees(Spawner::instance().adopted_orphans());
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

}  // namespace veltara::platform::posix
