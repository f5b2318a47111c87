#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "main/editions/addons.hpp"
#include "platform/environment.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"

namespace veltara::qel {

// What the modelling-tool commands reach.
struct Host {
  const platform::Environment& env;
  const platform::Registry& registry;
  platform::Processes& processes;
  platform::HttpClient& http;
  editions::ModuleTest module_open;
  // Whether the listener on the backend's port belongs to the backend this shell started: the
  // model is sent to no one else. Unset: not checked.
  std::function<bool()> backend_listening;
};

// One optional text behind its own lock; the page's pins live here until the shell exits.
class PinSlot {
 public:
  void set(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    text_ = std::move(text);
  }
  std::optional<std::string> get() const {
    std::lock_guard guard(lock_);
    return text_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::string> text_;
};

// The tool processes started with an interruption token, while they run. Holding the child's
// handle (not only its id) keeps an ended child's id reserved until every user is done with it,
// so an interruption can never reach a process that merely reused the id.
class RunningTools {
 public:
  void add(uint64_t token, std::shared_ptr<platform::ChildProcess> child);
  void remove(uint64_t token);
  std::vector<std::shared_ptr<platform::ChildProcess>> with_token(uint64_t token) const;
  size_t size() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<uint64_t, std::shared_ptr<platform::ChildProcess>>> entries_;
};

// The process-wide state of the modelling tool: the two pins and the running-tool registry.
struct QelState {
  PinSlot pinned_executable;
  PinSlot pinned_home;
  RunningTools running;
};

// Where the tool was found, with the label that tells the user where that is.
struct ToolLocation {
  std::filesystem::path path;
  std::string origin;
};

// The tool's file name on this platform ("qel.exe" on Windows).
std::string tool_file_name();

// The candidate places in search order; the first that names an existing file wins.
std::vector<ToolLocation> tool_candidates(const Host& host, const QelState& state);

// The tool to use: the first existing candidate, else the bare name when the system's search
// path can start it, else nothing. Recomputed at every call.
std::optional<ToolLocation> locate_tool(const Host& host, const QelState& state);

// The home folder: the pinned one, else QEL_HOME (neither when blank).
std::optional<std::string> tool_home(const Host& host, const QelState& state);

// QelInfo {present, chemin, origine, version}.
Json qel_info(const Host& host, const QelState& state);
Json qel_info_absent();

// Stores each pin when it is a non-blank text, empties it otherwise.
void qel_epingler(QelState& state, const std::optional<std::string>& chemin,
                  const std::optional<std::string>& racine);

// One tool run's outcome: the exit code and both outputs decoded as UTF-8.
struct RunOutput {
  int code = 0;
  std::string out;
  std::string err;
};

// Runs the tool once: arguments one by one, never through a shell, the shell's environment
// without QEL_ENGINE, both outputs captured while it runs. A non-zero token registers the process
// for interruption while it runs.
Result<RunOutput> run_tool(const Host& host, QelState& state, const std::filesystem::path& exe,
                           const std::vector<std::string>& args,
                           const std::filesystem::path& working_dir, uint64_t token);

// Ends the process trees of every running tool with this token; true when there was one.
bool qel_interrompre(const Host& host, QelState& state, uint64_t token);

// A path as text, invalid characters replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace veltara::qel
