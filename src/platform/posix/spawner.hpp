#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/posix/spawn_plan.hpp"

namespace veltara::platform::posix::launch {

struct Outcome {
  pid_t pid = -1;
  int error = 0;  // errno of the failed fork or exec
};

// Forks every child. Lives as long as the process so that the children's parent-death signal
// only fires when the process ends. Also reaps guards and released children.
class Spawner {
 public:
  static Spawner& instance();

  // Starts the prepared child on the spawner's thread; waits until it has exec'd (or failed to).
  Outcome run(const Prepared& p);

  // Reaps the process once it has ended.
  void adopt(pid_t pid);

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

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<pid_t> reap_;
  int lifeline_read_ = -1;
  int lifeline_write_ = -1;
  int null_fd_ = -1;
};

}  // namespace veltara::platform::posix::launch
