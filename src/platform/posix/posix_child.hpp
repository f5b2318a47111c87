#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>

#include "platform/process.hpp"

namespace veltara::platform::posix::launch {

// The child's exit is observed without reaping it (WNOWAIT), so its process id stays reserved
// until the handle is released: a later kill by id cannot hit an unrelated process.
class PosixChild final : public ChildProcess {
 public:
  // `out_fd` and `err_fd`: the read ends of the captured standard output and error, or -1.
  explicit PosixChild(pid_t pid, int out_fd = -1, int err_fd = -1)
      : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;
  // Still running: released to the spawner, which reaps it once it ends; not stopped.
  ~PosixChild() override;

  long pid() const override { return pid_; }
  Result<void> kill() override;
  int wait() override;
  std::optional<int> exit_status() override;
  Result<CapturedOutput> wait_with_output() override;

 private:
  const pid_t pid_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::mutex lock_;
  std::optional<int> status_;
};

}  // namespace veltara::platform::posix::launch
