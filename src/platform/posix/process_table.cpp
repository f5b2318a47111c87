#include "platform/posix/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <string_view>

#include "platform/like_pattern.hpp"
#include "platform/posix/process.hpp"

namespace veltara::platform::posix::proc {

std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

namespace {

std::string proc_path(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  return pids;
}

std::optional<uid_t> real_uid(pid_t pid) {
  const auto status = read_proc_file(proc_path(pid, "status"));
  if (!status) return std::nullopt;
  const size_t at = status->find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + 5;
  while (i < status->size() && ((*status)[i] == '\t' || (*status)[i] == ' ')) ++i;
  uid_t uid = 0;
  const auto [end, ec] = std::from_chars(status->data() + i, status->data() + status->size(), uid);
  if (ec != std::errc()) return std::nullopt;
  return uid;
}

std::string_view file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> executable_path(pid_t pid) {
  char buffer[4096];
  const ssize_t n = ::readlink(proc_path(pid, "exe").c_str(), buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  std::string path(buffer, static_cast<size_t>(n));
  // A replaced or removed executable is still the process's image.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) {
    path.resize(path.size() - deleted.size());
  }
  return path;
}

bool is_ours(pid_t pid, pid_t self, uid_t me) {
  return pid != self && real_uid(pid) == me;
}

}  // namespace

std::optional<Lineage> lineage_of(pid_t pid) {
  const auto stat = read_proc_file(proc_path(pid, "stat"));
  if (!stat) return std::nullopt;
  // "pid (command name) state ppid pgrp ...": the command name may hold spaces and brackets.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 4 >= stat->size()) return std::nullopt;
  const char* end = stat->data() + stat->size();
  Lineage lineage;
  auto [after_parent, ec1] = std::from_chars(stat->data() + close + 4, end, lineage.parent);
  if (ec1 != std::errc() || after_parent >= end) return std::nullopt;
  auto [after_group, ec2] = std::from_chars(after_parent + 1, end, lineage.group);
  if (ec2 != std::errc()) return std::nullopt;
  return lineage;
}

std::string command_line(pid_t pid) {
  std::string args = read_proc_file(proc_path(pid, "cmdline")).value_or("");
  while (!args.empty() && args.back() == '\0') args.pop_back();
  for (char& c : args) {
    if (c == '\0') c = ' ';
  }
  return args;
}

namespace {

// What the name-based kills look at, read once per process.
struct Identity {
  std::optional<std::string> exe;  // the executable's path
  std::string args;                // the raw command line, NUL-separated
  std::string comm;                // read only when neither of the above can be

  bool has_image_name(const std::string& image) const {
    if (exe && file_name(*exe) == image) return true;
    if (!args.empty() && file_name(std::string_view(args.c_str())) == image) return true;
    return !exe && args.empty() && !comm.empty() && comm == image;
  }

  std::string joined_command_line() const {
    std::string joined = args;
    while (!joined.empty() && joined.back() == '\0') joined.pop_back();
    for (char& c : joined) {
      if (c == '\0') c = ' ';
    }
    return joined;
  }
};

Identity identity_of(pid_t pid) {
  Identity id;
  id.exe = executable_path(pid);
  id.args = read_proc_file(proc_path(pid, "cmdline")).value_or("");
  if (!id.exe && id.args.empty()) {
    id.comm = read_proc_file(proc_path(pid, "comm")).value_or("");
    if (!id.comm.empty() && id.comm.back() == '\n') id.comm.pop_back();
  }
  return id;
}

}  // namespace

bool has_image_name(pid_t pid, const std::string& image) {
  return identity_of(pid).has_image_name(image);
}

std::vector<pid_t> find_by_image(const std::string& image, const std::string* like_pattern) {
  return find_by_images({{image, like_pattern}});
}

std::vector<pid_t> find_by_images(const std::vector<ImageMatch>& matches) {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  const uid_t me = ::getuid();
  for (pid_t pid : all_pids()) {
    if (pid == self) continue;
    const Identity id = identity_of(pid);
    const bool matched = std::any_of(matches.begin(), matches.end(), [&](const ImageMatch& m) {
      if (m.image.empty() || !id.has_image_name(m.image)) return false;
      return m.like_pattern == nullptr || like_match(id.joined_command_line(), *m.like_pattern);
    });
    if (matched && is_ours(pid, self, me)) found.push_back(pid);
  }
  return found;
}

void kill_tree(pid_t root) {
  kill_trees({root});
}

void kill_trees(const std::vector<pid_t>& roots) {
  const pid_t self = ::getpid();
  const uid_t me = ::getuid();
  // A root that leads its process group also takes the group's members: once the root has ended,
  // its children have new parents but stay in its group. While the root is still in the table
  // (running, or ended but not yet reaped) its id cannot name another group.
  std::vector<pid_t> members;
  std::set<pid_t> seen;
  std::set<pid_t> groups;
  for (const pid_t root : roots) {
    if (root <= 0 || seen.contains(root) || !is_ours(root, self, me)) continue;
    const auto root_lineage = lineage_of(root);
    if (root_lineage && root_lineage->group == root) groups.insert(root);
    members.push_back(root);
    seen.insert(root);
    ::kill(root, SIGSTOP);
  }
  if (members.empty()) return;
  // Stopped processes cannot fork: look for new members until a pass finds none.
  for (int pass = 0; pass < 64; ++pass) {
    bool added = false;
    for (pid_t pid : all_pids()) {
      if (seen.contains(pid)) continue;
      const auto lineage = lineage_of(pid);
      if (!lineage) continue;
      const bool member = seen.contains(lineage->parent) || groups.contains(lineage->group);
      if (!member || !is_ours(pid, self, me)) continue;
      seen.insert(pid);
      members.push_back(pid);
      ::kill(pid, SIGSTOP);
      added = true;
    }
    if (!added) break;
  }
  for (pid_t pid : members) ::kill(pid, SIGKILL);
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks_path = proc_path(pid, "task");
  DIR* dir = ::opendir(tasks_path.c_str());
  if (dir == nullptr) return children;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const auto text = read_proc_file(tasks_path + "/" + entry->d_name + "/children");
    if (!text) continue;
    const char* p = text->data();
    const char* end = p + text->size();
    while (p < end) {
      pid_t child = 0;
      const auto [next, ec] = std::from_chars(p, end, child);
      if (ec == std::errc()) {
        children.push_back(child);
        p = next;
      } else {
        ++p;
      }
    }
  }
  ::closedir(dir);
  return children;
}

}  // namespace veltara::platform::posix::proc
