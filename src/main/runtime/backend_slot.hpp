#pragma once

#include <memory>
#include <mutex>

#include "platform/process.hpp"

namespace veltara::app {

// The running backend child process, shared by the thread that starts it and the code that stops
// it. Empty until the backend has been started, and again once it has been stopped. Once the
// shutdown has stopped the backend the slot is closed: a child started after that is not kept.
struct BackendSlot {
  std::mutex lock;
  std::unique_ptr<platform::ChildProcess> child;
  bool closed = false;
};

}  // namespace veltara::app
