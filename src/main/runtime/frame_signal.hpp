#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace veltara::app {

// Tells a waiting thread that a window's page has its first frame on screen. Marked on the UI
// thread (from the window's first_frame event), waited for on another.
class FrameSignal {
 public:
  // Forgets earlier frames: the next wait is for a frame marked from now on.
  void reset() {
    std::lock_guard guard(lock_);
    marked_ = false;
  }
  void mark() {
    {
      std::lock_guard guard(lock_);
      marked_ = true;
    }
    changed_.notify_all();
  }
  // True once marked; false when the time ran out first.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [this] { return marked_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool marked_ = false;
};

}  // namespace veltara::app
