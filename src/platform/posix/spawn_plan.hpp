#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

// What the process layer prepares before it forks a child (see process.hpp).
namespace veltara::platform::posix::launch {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

bool is_executable_file(const std::string& path);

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

// The program found (a bare name is looked up in PATH), its arguments, and this process's
// environment with `removed_env` left out and `added_env` added or replacing.
Result<Prepared> prepare(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& added_env,
                         const std::filesystem::path& working_dir,
                         const std::vector<std::string>& removed_env = {});

}  // namespace veltara::platform::posix::launch
