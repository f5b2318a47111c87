#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/posix/spawn_plan.hpp"

namespace veltara::platform::posix::launch {

struct Outcome {
  pid_t pid = -1;
  int error = 0;  // errno of the failed fork or exec
};

// Forks every child. Lives as long as the process so that the children's parent-death signal
// only fires when the process ends. Also reaps guards and released children.
//
// The process is a child subreaper (PR_SET_CHILD_SUBREAPER) from the spawner's start: a process
// of a child's tree whose parent ends (a server that detached from the backend with a double fork
// and setsid, say) is re-parented to this process instead of init, and stays within reach. Such
// adopted orphans are told from the children this spawner forked (kept unreaped while their
// handles live, so that their ids stay reserved) and from the toolkit's own children (its
// helper processes, in this process's own group), and are reaped by the spawner once ended.
class Spawner {
 public:
  static Spawner& instance();

  // Starts the prepared child on the spawner's thread; waits until it has exec'd (or failed to).
  Outcome run(const Prepared& p);

  // Reaps the process once it has ended.
  void adopt(pid_t pid);
  // A child this spawner forked has been reaped by someone else (its handle, run_and_wait).
  void forget(pid_t pid);

  // The orphans this process has adopted and not yet reaped: its children that the spawner did not
  // fork and that are outside this process's own process group.
  std::vector<pid_t> adopted_orphans();

 private:
  struct Job {
    const Prepared* prepared = nullptr;
    std::promise<Outcome> result;
  };

  Spawner();
  void loop();
  Outcome fork_child(const Prepared& p);
  // The guard of group `group` (its leader not yet started): kills the group when the shell goes,
  // and leaves by itself once the group is empty.
  void start_guard(pid_t group);
  // Reaps the adopted orphans that have ended.
  void reap_adopted();
  // A fork whose child is recorded as forked before anyone can look at this process's children.
  pid_t recorded_fork();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<pid_t> reap_;
  int lifeline_read_ = -1;
  int lifeline_write_ = -1;
  int null_fd_ = -1;
  std::mutex family_lock_;  // held while forking and while telling adopted orphans apart
  std::set<pid_t> forked_;  // the children forked here and not yet reaped
};

}  // namespace veltara::platform::posix::launch
