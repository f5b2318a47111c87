#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Real processes for the process tests. The test program doubles as the helper: started with
// VELTARA_TEST_ROLE in its environment it plays that role instead of running the tests.
//
//   sleep  reports "sleep <pid>", then waits forever
//   fork   forks VELTARA_TEST_DEPTH generations (default 1); the last reports
//          "fork <pid> <child pid> ...", then all wait forever; with VELTARA_TEST_CHILD_PROGRAM
//          its one child runs that program in the "sleep" role instead
//   env    writes its working folder and environment to VELTARA_TEST_REPORT, then exits
//   shell  starts VELTARA_TEST_BACKEND in the "fork" role through PosixProcesses from a thread
//          that then ends (detached when VELTARA_TEST_DETACHED is set), reports
//          "shell <backend pid>", then waits forever
//
// Every role ignores SIGTERM. Reports go to the FIFO named by VELTARA_TEST_REPORT.
namespace veltara::testing {

// This test program under another file name (a hard link where possible), so that a helper
// process carries the image name a test needs.
std::filesystem::path helper_program(const std::filesystem::path& dir, const std::string& name);

// The environment that selects a role.
std::vector<std::pair<std::string, std::string>> role_env(const std::string& role,
                                                          const std::filesystem::path& report);

// The lines helpers report.
class HelperReports {
 public:
  explicit HelperReports(const std::filesystem::path& dir);
  ~HelperReports();
  HelperReports(const HelperReports&) = delete;
  HelperReports& operator=(const HelperReports&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The next line split into words, waiting up to 10 s (empty on time-out).
  std::vector<std::string> next();

 private:
  std::filesystem::path path_;
  int read_fd_ = -1;
  int keep_fd_ = -1;
  std::string pending_;
};

// True when the process has ended (or does not exist) within `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit);

// Makes this process the reaper of orphaned descendants, and reaps one of them once it has ended.
void adopt_orphans();
void reap(pid_t pid);

// A name no other test run on the machine uses.
std::string unique_name(const std::string& stem);

}  // namespace veltara::testing
