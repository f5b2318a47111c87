#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

// The process layer in memory: records what it is asked to do, starts nothing.
namespace veltara::testing {

// A shared, ordered record of what the process layer was asked to do.
struct CallLog {
  std::mutex lock;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard guard(lock);
    return calls;
  }
};

class RecordingChild : public platform::ChildProcess {
 public:
  RecordingChild(long pid, std::shared_ptr<CallLog> log) : pid_(pid), log_(std::move(log)) {}
  ~RecordingChild() override { log_->add("release " + std::to_string(pid_)); }
  RecordingChild(const RecordingChild&) = delete;
  RecordingChild& operator=(const RecordingChild&) = delete;
  long pid() const override { return pid_; }
  Result<void> kill() override {
    log_->add("kill " + std::to_string(pid_));
    if (on_kill) on_kill();
    if (!kill_error.empty()) return make_error(kill_error);
    return {};
  }
  int wait() override {
    log_->add("wait " + std::to_string(pid_));
    return -9;
  }
  std::optional<int> exit_status() override { return exit ? exit() : std::nullopt; }
  std::string kill_error;
  std::function<std::optional<int>()> exit;
  std::function<void()> on_kill;

 private:
  long pid_;
  std::shared_ptr<CallLog> log_;
};

class RecordingProcesses : public platform::Processes {
 public:
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::vector<platform::SpawnSpec> spawned;
  std::string spawn_error;  // non-empty: spawning fails with it
  long next_pid = 4242;
  // Who listens on the backend's port, and the started child's exit status; both asked each time.
  std::function<platform::PortOwner()> owner = [] { return platform::PortOwner::ours; };
  std::function<std::optional<int>()> child_exit = [] { return std::nullopt; };
  std::vector<long> owner_queries;

  Result<std::unique_ptr<platform::ChildProcess>> spawn(const platform::SpawnSpec& desc) override {
    spawned.push_back(desc);
    log->add("spawn " + desc.program.string());
    if (!spawn_error.empty()) return make_error(spawn_error);
    auto child = std::make_unique<RecordingChild>(next_pid, log);
    child->exit = [this] { return child_exit(); };
    return std::unique_ptr<platform::ChildProcess>(std::move(child));
  }
  platform::PortOwner loopback_listener(long pid, int port) override {
    owner_queries.push_back(pid);
    return port == 8001 ? owner() : platform::PortOwner::nobody;
  }
  void kill_tree(long pid) override { log->add("kill_tree " + std::to_string(pid)); }
  void kill_adopted_orphans() override { log->add("kill_adopted_orphans"); }
  void kill_by_image_name(const std::string& image) override { log->add("image " + image); }
  void kill_by_command_line(const std::string& image, const std::string& pattern) override {
    log->add("sweep " + image + " " + pattern);
  }
  int run_and_wait(const std::filesystem::path& program, const std::vector<std::string>&) override {
    log->add("run " + program.string());
    return 0;
  }
};

}  // namespace veltara::testing
