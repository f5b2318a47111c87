#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Reading the system's process table (/proc) and the kills built on it.
namespace veltara::platform::posix::proc {

// Reads a whole /proc file (they report no size); nothing when it cannot be opened.
std::optional<std::string> read_proc_file(const std::string& path);

struct Lineage {
  pid_t parent = 0;
  pid_t group = 0;
};

// The parent's process id and the process group, from /proc/<pid>/stat.
std::optional<Lineage> lineage_of(pid_t pid);

// The children of a process, from /proc/<pid>/task/<tid>/children (every thread's).
std::vector<pid_t> children_of(pid_t pid);

// The arguments joined by single spaces ("" when unreadable, e.g. for kernel threads).
std::string command_line(pid_t pid);

// True when the process's executable or its argv[0] has the file name `image` (see
// PosixProcesses).
bool has_image_name(pid_t pid, const std::string& image);

// Processes of the current real user, other than the caller, with that image name and, when a
// pattern is given, a command line that matches it.
std::vector<pid_t> find_by_image(const std::string& image, const std::string* like_pattern);

struct ImageMatch {
  std::string image;
  const std::string* like_pattern = nullptr;  // none: the image name alone
};

// The same for several image names (each with or without its pattern) in one pass over the
// table: the processes that match any of them.
std::vector<pid_t> find_by_images(const std::vector<ImageMatch>& matches);

// Kills the process and all its descendants of the current real user, and, when the process
// leads its process group, the group's other members (descendants whose parent has already
// ended). Each member is stopped before the next generation is looked up, so nothing can escape
// by forking; then all are killed.
void kill_tree(pid_t root);
// The same for several roots at once: all of them and their trees are stopped before any is
// killed.
void kill_trees(const std::vector<pid_t>& roots);

}  // namespace veltara::platform::posix::proc
