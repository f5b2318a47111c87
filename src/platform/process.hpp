#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace veltara::platform {

struct SpawnSpec {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Added to (or replacing in) the parent's own environment, in this order.
  std::vector<std::pair<std::string, std::string>> added_env;
  // Left out of the parent's environment handed to the child.
  std::vector<std::string> removed_env;
  std::filesystem::path working_dir;
  // No console window for the child (meaningful where consoles exist). Standard streams are
  // inherited.
  bool no_window = true;
  // A process that must go on after the shell ends (a new instance of the shell itself) instead
  // of being tied to the shell's lifetime like the backend.
  bool detached = false;
  // Standard output and error go to pipes read by wait_with_output(); standard input is empty.
  bool capture_output = false;
};

// What a child started with `capture_output` wrote, as raw bytes, and how it ended.
struct CapturedOutput {
  int status = 0;  // exit status (or -signal)
  std::string out;
  std::string err;
};

// A started child process. Destroying the object releases the handle without stopping the child.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual long pid() const = 0;
  // Forced termination. An already ended child counts as success.
  virtual Result<void> kill() = 0;
  // Blocks until the child has ended; returns its exit status (or -signal).
  virtual int wait() = 0;
  // The exit status (or -signal) once the child has ended; nothing while it runs. Never blocks.
  virtual std::optional<int> exit_status() = 0;
  // For a child started with `capture_output`: reads both streams while the child runs (a child
  // filling both pipes never blocks), waits for it, and returns what it wrote. Output still held
  // by its own descendants after it ended is not waited for. Others: wait() with empty output.
  virtual Result<CapturedOutput> wait_with_output() { return CapturedOutput{wait(), {}, {}}; }
};

// Who listens on a loopback TCP port, as far as a connection to 127.0.0.1 or localhost on that
// port can reach: nobody, only a given process or its descendants, or (also) another program.
enum class PortOwner { nobody, ours, other };

// Process creation and the system's process-killing helpers, limited to the current user.
class Processes {
 public:
  virtual ~Processes() = default;

  virtual Result<std::unique_ptr<ChildProcess>> spawn(const SpawnSpec& desc) = 0;

  // Ends a process and all its descendants.
  virtual void kill_tree(long pid) = 0;
  // Ends the orphans this process has adopted, with their descendants: processes of its
  // children's trees whose parents ended, such as a server that detached from the backend
  // (double fork, setsid). Nothing where the system re-parents no orphan to this process.
  virtual void kill_adopted_orphans() {}
  // Ends every process whose executable file name is exactly `image_name`.
  virtual void kill_by_image_name(const std::string& image_name) = 0;
  // Ends every process whose executable file name is `image_name` and whose command line
  // matches `like_pattern`, where '%' stands for any run of characters.
  virtual void kill_by_command_line(const std::string& image_name,
                                    const std::string& like_pattern) = 0;

  // One name-based kill: by image name alone, or with a command-line pattern as well.
  struct NameKill {
    std::string image_name;
    std::optional<std::string> like_pattern;
  };
  // Runs several name-based kills in their order. A system that can may read its process table
  // once for all of them; the outcome is the same.
  virtual void kill_by_names(const std::vector<NameKill>& kills) {
    for (const auto& kill : kills) {
      if (kill.like_pattern) {
        kill_by_command_line(kill.image_name, *kill.like_pattern);
      } else {
        kill_by_image_name(kill.image_name);
      }
    }
  }

  // Who holds the listening sockets that a connection to 127.0.0.1:`port` or localhost:`port`
  // (IPv4 or IPv6) can reach, with `pid` and its descendants as "ours", and the orphans this
  // process has adopted with theirs (see kill_adopted_orphans). Answers `other` as soon as one
  // such listener belongs to any other process, or to none that can be identified.
  virtual PortOwner loopback_listener(long pid, int port) = 0;

  // Starts a program with the given arguments, waits for it, discards its output and returns
  // its exit status (-1 when it could not be started).
  virtual int run_and_wait(const std::filesystem::path& program,
                           const std::vector<std::string>& args) = 0;
};

}  // namespace veltara::platform
