/*
 * Finds the external qel tool on the machine, runs it and captures what it prints. A search builds
 * an ordered list of possible places from the pins, the environment and the registry, and the
 * first one that is a file is used, with a trial start by bare name as the last resort. Runs
 * started with a non-zero token are entered in the shared registry for as long as they last, so
 * that another thread can look them up by token and kill their process trees while the first
 * thread is blocked waiting for output.
 */
#include "main/qel/tool.hpp"

#include <algorithm>
#include <system_error>

#include "main/common/application_folder.hpp"
#include "main/common/user_folders.hpp"
#include "main/qel/text.hpp"
#include "platform/names.hpp"

namespace veltara::qel {
namespace {

constexpr const char* kRegistryKey = "SOFTWARE\\Veltara\\QEL\\Cli";
constexpr const char* kHiddenVariable = "QEL_ENGINE";

// The error_code overload keeps an unreadable or malformed place from throwing: it counts as no
// file and the search moves on.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The pin when set and not blank, else the variable when set and not blank, untrimmed.
std::optional<std::string> pin_or_variable(const PinSlot& pin, const platform::Environment& env,
                                           const char* variable) {
  if (auto pinned = pin.get(); pinned && !is_blank(*pinned)) return pinned;
  if (auto value = env.get(variable); value && !is_blank(*value)) return value;
  return std::nullopt;
}

// Shared by the trial start in locate_tool and by run_tool, so both launch the tool under the same
// conditions.
platform::SpawnSpec tool_spec(const std::filesystem::path& exe,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& working_dir) {
  platform::SpawnSpec spec;
  spec.program = exe;
  spec.args = args;
  spec.working_dir = working_dir;
  spec.removed_env = {kHiddenVariable};
  spec.no_window = true;
  spec.capture_output = true;
  return spec;
}

}  // namespace

void RunningTools::add(uint64_t token, std::shared_ptr<platform::ChildProcess> child) {
  std::lock_guard guard(lock_);
  entries_.emplace_back(token, std::move(child));
}

void RunningTools::remove(uint64_t token) {
  std::lock_guard guard(lock_);
  std::erase_if(entries_, [token](const auto& e) { return e.first == token; });
}

// Copies the handles out under the lock, so the caller can work on them without holding it and a
// concurrent remove cannot invalidate them.
std::vector<std::shared_ptr<platform::ChildProcess>> RunningTools::with_token(
    uint64_t token) const {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<platform::ChildProcess>> found;
  for (const auto& [t, child] : entries_) {
    if (t == token) found.push_back(child);
  }
  return found;
}

size_t RunningTools::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

std::string tool_file_name() {
  return "qel" + std::string(platform::names::executable_suffix);
}

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.string());
}

std::optional<std::string> tool_home(const Host& host, const QelState& state) {
  return pin_or_variable(state.pinned_home, host.env, "QEL_HOME");
}

// Builds places without checking that they exist; locate_tool does that. Order is priority:
// explicit choices come first, then installations, then the copies next to the shell. A source
// that yields nothing adds no entry.
std::vector<ToolLocation> tool_candidates(const Host& host, const QelState& state) {
  using std::filesystem::path;
  const std::string exe = tool_file_name();
  std::vector<ToolLocation> list;
  // This pin or variable names the executable itself, whereas the home below names a folder, to
  // which the file name is added both directly and under bin.
  if (auto pinned = pin_or_variable(state.pinned_executable, host.env, "VELTARA_QEL_PATH")) {
    list.push_back({path(*pinned), "chemin épinglé"});
  }
  if (auto home = tool_home(host, state)) {
    list.push_back({path(*home) / exe, "QEL_HOME"});
    list.push_back({path(*home) / "bin" / exe, "QEL_HOME"});
  }
  if (auto own = user_folders::qel_user_install(host.env)) {
    list.push_back({*own / exe, "installation utilisateur"});
  }
  if (auto value = host.registry.read_string(platform::Registry::Hive::local_machine, kRegistryKey,
                                             "Path")) {
    // The registry value may name either the executable or its folder. A value that is not an
    // existing file is taken as a folder and gets the file name appended.
    const path p(*value);
    list.push_back({is_file(p) ? p : p / exe, "registre (QEL\\Cli)"});
  }
  for (const char* root : {"ProgramFiles", "ProgramFiles(x86)"}) {
    if (auto folder = host.env.get(root)) {
      list.push_back({path(*folder) / "QEL" / exe, "Program Files"});
    }
  }
  if (const auto shell_dir = application_folder(host.env)) {
    list.push_back({*shell_dir / "binaries" / "qel" / exe, "livré avec Veltara"});
    list.push_back({*shell_dir / "resources" / "binaries" / "qel" / exe, "livré avec Veltara"});
    list.push_back({*shell_dir / "qel" / exe, "livré avec Veltara"});
    list.push_back({*shell_dir / exe, "livré avec Veltara"});
  }
  return list;
}

std::optional<ToolLocation> locate_tool(const Host& host, const QelState& state) {
  // The list is a temporary that belongs to this loop, so the chosen entry can be moved out
  // instead of copied.
  for (auto& candidate : tool_candidates(host, state)) {
    if (is_file(candidate.path)) return std::move(candidate);
  }
  // Last, the bare name through the system's search path: found when it starts at all.
  const std::filesystem::path bare = tool_file_name();
  // Only the start counts here: the exit code and the output of --version are ignored. The wait
  // lets the trial process finish before the function returns.
  auto started = host.processes.spawn(tool_spec(bare, {"--version"}, {}));
  if (!started) return std::nullopt;
  (void)(*started)->wait_with_output();
  // The path stays a bare name, so later launches go through the system's search again.
  return ToolLocation{bare, "PATH"};
}

Json qel_info_absent() {
  Json info = Json::object();
  info["present"] = false;
  info["chemin"] = nullptr;
  info["origine"] = nullptr;
  info["version"] = nullptr;
  return info;
}

// Presence and version are separate answers: a tool that was found but fails to run, or exits with
// a non-zero code, is still reported as present, with a null version.
Json qel_info(const Host& host, const QelState& state) {
  auto tool = locate_tool(host, state);
  if (!tool) return qel_info_absent();
  Json version = nullptr;
  QelState no_registry;  // the version query carries no token
  auto ran = run_tool(host, no_registry, tool->path, {"--version"}, host.env.temp_dir(), 0);
  if (ran && ran->code == 0) version = std::string(trim(ran->out));
  Json info = Json::object();
  info["present"] = true;
  info["chemin"] = path_text(tool->path);
  info["origine"] = tool->origin;
  info["version"] = std::move(version);
  return info;
}

// Both slots are written on each call, so leaving one argument out clears that pin instead of
// keeping its earlier value.
void qel_epingler(QelState& state, const std::optional<std::string>& chemin,
                  const std::optional<std::string>& racine) {
  const auto keep = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (text && !is_blank(*text)) return text;
    return std::nullopt;
  };
  state.pinned_executable.set(keep(chemin));
  state.pinned_home.set(keep(racine));
}

// Blocks until the tool ends. An error means that the launch or the wait failed; a tool that ran
// and exited with a non-zero code is a normal result, with that code in RunOutput.
Result<RunOutput> run_tool(const Host& host, QelState& state, const std::filesystem::path& exe,
                           const std::vector<std::string>& args,
                           const std::filesystem::path& working_dir, uint64_t token) {
  auto started = host.processes.spawn(tool_spec(exe, args, working_dir));
  if (!started) return make_error("Lancement d'QEL impossible : " + started.error());
  // Shared ownership, because the registry and an interruption in progress may hold the handle
  // alongside this call.
  std::shared_ptr<platform::ChildProcess> child = std::move(*started);
  if (token != 0) state.running.add(token, child);
  auto output = child->wait_with_output();
  // Done before the output is examined, so a failed wait does not leave a stale entry behind.
  if (token != 0) state.running.remove(token);
  if (!output) return make_error("Attente d'QEL impossible : " + output.error());
  return RunOutput{output->status, utf8_lossy(output->out), utf8_lossy(output->err)};
}

// Works from a copied list, so the registry lock is not held during the kills. The thread blocked
// in run_tool still removes the entry itself once its wait returns.
bool qel_interrompre(const Host& host, QelState& state, uint64_t token) {
  const auto children = state.running.with_token(token);
  for (const auto& child : children) host.processes.kill_tree(child->pid());
  return !children.empty();
}

}  // namespace veltara::qel
