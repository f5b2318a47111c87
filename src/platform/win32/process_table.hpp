#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltara::platform::win32 {

// One process of the Toolhelp snapshot.
struct ProcessEntry {
  unsigned long pid = 0;
  unsigned long parent = 0;
  std::string image;  // "python.exe"
};

// Every process of the system as a Toolhelp snapshot lists it.
std::vector<ProcessEntry> snapshot_processes();

// `root` and its descendants in the snapshot. A parent id only counts when that parent started
// before the child: Windows reuses process ids, so an ended parent's id may name a newer process.
std::set<unsigned long> process_tree(const std::vector<ProcessEntry>& table, unsigned long root);

// Whether the process runs under the same user as this one; false when it cannot be told.
bool owned_by_current_user(unsigned long pid);

// The command line of another process (NtQueryInformationProcess, Windows 8.1 and later; read from
// the process's parameters where that query is missing); nothing when it cannot be read.
std::optional<std::string> command_line_of(unsigned long pid);

// Ends a process by id (TerminateProcess, exit code 1); false when it could not be opened or ended.
bool terminate_pid(unsigned long pid);

}  // namespace veltara::platform::win32
