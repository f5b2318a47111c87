#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace veltara::platform::posix {

// Processes on Linux.
//
// Children never outlive the shell. Every child is forked by one spawner thread that lives as
// long as the process and asks the kernel for SIGKILL when its parent goes (PR_SET_PDEATHSIG
// fires when the creating *thread* ends, hence the dedicated thread). A child started with
// spawn() also leads its own process group and gets a small guard process: the guard watches a
// pipe whose write end only the shell holds, and when the shell is gone (exit, crash, SIGKILL)
// it kills the whole group, so the backend's own children go too. A child started `detached`
// (a new instance of the shell) is none of this: it gets its own session and lives on.
//
// The process is also a child subreaper once it has spawned (see spawner.hpp): a process that
// leaves a child's tree, group and session (double fork and setsid, as daemons do) is re-parented
// to the shell, not to init. Those adopted orphans count as the child's for loopback_listener and
// are ended by kill_adopted_orphans; the spawner reaps them.
//
// The name-based kills look only at processes of the current real user and never at the calling
// process. A process's image name is the file name of its executable (/proc/<pid>/exe, without a
// " (deleted)" mark) or of its argv[0] (the name it was started under, e.g. "python3" for
// /usr/bin/python3.11); the command name stands in when neither can be read.
class PosixProcesses final : public Processes {
 public:
  Result<std::unique_ptr<ChildProcess>> spawn(const SpawnSpec& desc) override;
  // The listening sockets come from /proc/net/tcp and /proc/net/tcp6 (see socket_owner.hpp).
  PortOwner loopback_listener(long pid, int port) override;
  void kill_tree(long pid) override;
  void kill_adopted_orphans() override;
  void kill_by_image_name(const std::string& image_name) override;
  void kill_by_command_line(const std::string& image_name,
                            const std::string& like_pattern) override;
  // One pass over the process table for all of them.
  void kill_by_names(const std::vector<NameKill>& kills) override;
  int run_and_wait(const std::filesystem::path& program,
                   const std::vector<std::string>& args) override;
};

std::unique_ptr<Processes> make_processes();

// Writes to a closed pipe or socket (standard output read by a program that has ended) fail with
// an error instead of ending the process. Children get the default disposition back before they
// start.
void ignore_broken_pipes();

// The program every guard runs ("veltara-guard <group>", the lifeline as descriptor 3): by default
// veltara-guard beside the running executable. Without one (or with an empty path) a guard stays a
// fork of this process, which carries this process's memory.
void use_guard_program(std::string path);

}  // namespace veltara::platform::posix
