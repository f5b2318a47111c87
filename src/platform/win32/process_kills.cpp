#include <windows.h>

#include <algorithm>
#include <set>

#include "platform/like_pattern.hpp"
#include "platform/win32/process_start.hpp"
#include "platform/win32/process_table.hpp"
#include "platform/win32/processes.hpp"
#include "platform/win32/text.hpp"

// The kills through the system's programs with their Toolhelp fallbacks, and run_and_wait().
namespace veltara::platform::win32 {
namespace {

namespace fs = std::filesystem;

bool is_quote_free(std::string_view text) {
  return text.find_first_of("'\"\\") == std::string_view::npos;
}

// Whether a process may be killed by the name-based sweeps: ours, and not the shell itself.
bool may_kill(unsigned long pid) {
  return pid != 0 && pid != GetCurrentProcessId() && owned_by_current_user(pid);
}

}  // namespace

void Win32Processes::kill_tree(long pid) {
  if (pid <= 0) return;
  if (auto taskkill = system_program("taskkill")) {
    if (run_hidden(*taskkill, {"/PID", std::to_string(pid), "/T", "/F"}) == 0) return;
  }
  kill_tree_directly(pid);
}

void Win32Processes::kill_by_image_name(const std::string& image_name) {
  if (auto taskkill = system_program("taskkill")) {
    if (run_hidden(*taskkill, {"/F", "/IM", image_name}) == 0) return;
  }
  kill_by_image_name_directly(image_name);
}

void Win32Processes::kill_by_command_line(const std::string& image_name,
                                          const std::string& like_pattern) {
  // The query is built from the two texts: one with a quote or a backslash would change it, and
  // goes straight to the snapshot instead.
  if (is_quote_free(image_name) && is_quote_free(like_pattern)) {
    if (auto wmic = system_program("wmic")) {
      const std::string query =
          "commandline like '" + like_pattern + "' and name='" + image_name + "'";
      if (run_hidden(*wmic, {"process", "where", query, "delete"}) == 0) return;
    }
  }
  kill_by_command_line_directly(image_name, like_pattern);
}

void Win32Processes::kill_tree_directly(long pid) {
  if (pid <= 0) return;
  // Each pass ends what it finds; children started meanwhile are found by the next one.
  std::set<unsigned long> ended;
  for (int pass = 0; pass < 8; ++pass) {
    bool found = false;
    for (unsigned long member :
         process_tree(snapshot_processes(), static_cast<unsigned long>(pid))) {
      if (ended.count(member) != 0 || !may_kill(member)) continue;
      if (terminate_pid(member)) {
        ended.insert(member);
        found = true;
      }
    }
    if (!found) return;
  }
}

void Win32Processes::kill_by_image_name_directly(const std::string& image_name) {
  const std::wstring wanted = wide(image_name);
  for (const auto& entry : snapshot_processes()) {
    if (same_name(wide(entry.image), wanted) && may_kill(entry.pid)) terminate_pid(entry.pid);
  }
}

void Win32Processes::kill_by_command_line_directly(const std::string& image_name,
                                                   const std::string& like_pattern) {
  const std::wstring wanted = wide(image_name);
  for (const auto& entry : snapshot_processes()) {
    if (!same_name(wide(entry.image), wanted) || !may_kill(entry.pid)) continue;
    const auto line = command_line_of(entry.pid);
    if (line && like_match(*line, like_pattern)) terminate_pid(entry.pid);
  }
}

int Win32Processes::run_and_wait(const fs::path& program, const std::vector<std::string>& args) {
  if (program.has_parent_path()) return run_hidden(program, args);
  // A bare name: the system folder, then PATH; never the current folder.
  const std::string name = program.string();
  if (auto system = system_program(program.has_extension() ? program.stem().string() : name)) {
    return run_hidden(*system, args);
  }
  std::wstring path(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  const std::wstring file =
      program.has_extension() ? program.wstring() : program.wstring() + L".exe";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(L';', start), path.size());
    const std::wstring folder = path.substr(start, end - start);
    if (!folder.empty()) {
      const fs::path candidate = fs::path(folder) / file;
      std::error_code ec;
      if (candidate.is_absolute() && fs::is_regular_file(candidate, ec)) {
        return run_hidden(candidate, args);
      }
    }
    start = end + 1;
  }
  return -1;
}

}  // namespace veltara::platform::win32
