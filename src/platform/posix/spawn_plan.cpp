/*
 * Turns a program name, arguments and environment changes into the strings and pointer arrays that
 * a forked child can hand straight to execve. The program is resolved first, and an unresolved one
 * ends the work with the text for ENOENT. The environment is read without a lock, so no other
 * thread may modify it meanwhile.
 */
#include "platform/posix/spawn_plan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

extern char** environ;

namespace veltara::platform::posix::launch {

std::string os_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// The regular-file test matters because directories usually pass X_OK too; stat follows symbolic
// links, so a link to an executable counts.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace {

// A bare name is looked up in the shell's PATH, as a command interpreter would.
std::optional<std::string> resolve_program(const std::filesystem::path& program) {
  const std::string name = program.string();
  if (name.empty()) return std::nullopt;
  // A path with a slash is returned unchecked; if it is missing, execve reports that later.
  if (name.find('/') != std::string::npos) return name;
  const char* path_var = std::getenv("PATH");
  std::string_view dirs = path_var != nullptr ? path_var : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory: "/a::/b" tries /a, then ".", then /b.
    const std::filesystem::path candidate_path =
        std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / name;
    const std::string candidate = candidate_path.string();
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

Result<Prepared> prepare(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& added_env,
                         const std::filesystem::path& working_dir,
                         const std::vector<std::string>& removed_env) {
  Prepared p;
  auto resolved = resolve_program(program);
  if (!resolved) return make_error(os_error_text(ENOENT));
  p.program = *resolved;
  // The child sees the name as the caller gave it, not the resolved path.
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
    // The "=" keeps key "PATH" from matching an entry such as "PATHEXT=x".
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

  // Pointers are taken only once both storage vectors are complete, since growth would move the
  // strings. A copied Prepared would still point into the original's.
  for (auto& a : p.argv_storage) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  for (auto& e : p.env_storage) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  p.working_dir = working_dir.string();
  return p;
}

}  // namespace veltara::platform::posix::launch
