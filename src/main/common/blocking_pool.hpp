#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltara {

// Threads for jobs that block (waiting on a child process or a slow server): a job gets an idle
// thread, else a new one up to `max_threads`, else waits its turn. Threads left idle for
// `idle_timeout` end. Kept apart from the task pool so that blocked jobs never hold up the other
// commands.
class BlockingPool {
 public:
  // An idle thread waits this long for the next job before it ends.
  static constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds{10};

  explicit BlockingPool(size_t max_threads = 64,
                        std::chrono::milliseconds idle_timeout = kIdleTimeout);
  // Drops the jobs not started, then waits for the running ones.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> job);

  size_t threads() const;

 private:
  void work();

  const size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace veltara
