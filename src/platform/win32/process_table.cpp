#include "platform/win32/process_table.hpp"

#include <windows.h>
// windows.h first: the Toolhelp and NT headers use its types.
#include <tlhelp32.h>
#include <winternl.h>

#include <cstring>
#include <map>
#include <memory>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace veltara::platform::win32 {
namespace {

std::optional<uint64_t> creation_time(unsigned long pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::vector<ProcessEntry> snapshot_processes() {
  std::vector<ProcessEntry> table;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return table;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    table.push_back({entry.th32ProcessID, entry.th32ParentProcessID, utf8(entry.szExeFile)});
  }
  return table;
}

std::set<unsigned long> process_tree(const std::vector<ProcessEntry>& table, unsigned long root) {
  std::multimap<unsigned long, unsigned long> children;
  for (const auto& entry : table) {
    if (entry.pid != entry.parent) children.emplace(entry.parent, entry.pid);
  }
  std::map<unsigned long, std::optional<uint64_t>> started;
  auto start_of = [&](unsigned long pid) {
    auto [it, inserted] = started.try_emplace(pid);
    if (inserted) it->second = creation_time(pid);
    return it->second;
  };
  std::set<unsigned long> tree{root};
  std::vector<unsigned long> pending{root};
  while (!pending.empty()) {
    const unsigned long parent = pending.back();
    pending.pop_back();
    const auto parent_start = start_of(parent);
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const unsigned long child = it->second;
      if (tree.count(child) != 0) continue;
      // A child that started before its "parent" belongs to an ended parent whose id was reused.
      const auto child_start = start_of(child);
      if (parent_start && child_start && *child_start < *parent_start) continue;
      tree.insert(child);
      pending.push_back(child);
    }
  }
  return tree;
}

bool owned_by_current_user(unsigned long pid) {
  auto user_of = [](HANDLE process) -> std::optional<std::vector<unsigned char>> {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return std::nullopt;
    Handle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
      return std::nullopt;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD sid_size = GetLengthSid(user->User.Sid);
    const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
    return std::vector<unsigned char>(sid, sid + sid_size);
  };
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  const auto theirs = user_of(process.get());
  const auto ours = user_of(GetCurrentProcess());
  return theirs && ours && *theirs == *ours;
}

namespace {

using QueryProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

QueryProcess query_process() {
  static const auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  return query;
}

// ProcessCommandLineInformation (Windows 8.1 and later).
std::optional<std::string> queried_command_line(QueryProcess query, unsigned long pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
  ULONG size = 0;
  query(process.get(), kProcessCommandLineInformation, nullptr, 0, &size);
  if (size < sizeof(UNICODE_STRING)) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (query(process.get(), kProcessCommandLineInformation, buffer.data(), size, &size) < 0) {
    return std::nullopt;
  }
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  if (text->Buffer == nullptr) return std::string();
  return utf8(std::wstring_view(text->Buffer, text->Length / sizeof(wchar_t)));
}

// Reads a copy of an object of another process's memory.
template <class T>
bool read_remote(HANDLE process, const void* address, T* out, size_t bytes = sizeof(T)) {
  SIZE_T read = 0;
  return address != nullptr && ReadProcessMemory(process, address, out, bytes, &read) &&
         read == bytes;
}

// From the process's own parameters, through its PEB: where the system has no query for it
// (before Windows 8.1, and Wine).
std::optional<std::string> remote_command_line(QueryProcess query, unsigned long pid) {
  Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return std::nullopt;
  PROCESS_BASIC_INFORMATION basic{};
  ULONG size = 0;
  if (query(process.get(), ProcessBasicInformation, &basic, sizeof basic, &size) < 0) {
    return std::nullopt;
  }
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!read_remote(process.get(), basic.PebBaseAddress, &peb) ||
      !read_remote(process.get(), peb.ProcessParameters, &parameters)) {
    return std::nullopt;
  }
  // Until the process has started, its parameters hold offsets from their own address instead of
  // addresses (RTL_USER_PROCESS_PARAMETERS_NORMALIZED, bit 0 of Flags, not yet set).
  ULONG flags = 0;
  std::memcpy(&flags, parameters.Reserved1 + 8, sizeof flags);
  const auto* buffer = reinterpret_cast<const unsigned char*>(parameters.CommandLine.Buffer);
  if ((flags & 1) == 0)
    buffer = reinterpret_cast<const unsigned char*>(peb.ProcessParameters) +
             reinterpret_cast<ULONG_PTR>(buffer);
  // Empty, or counted but still zeros, while a process is being set up (Wine writes its parameters
  // from inside the new process, the length before the text): not readable yet, rather than a
  // process without a command line. A command line never holds a NUL of its own.
  std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (text.empty() ||
      !read_remote(process.get(), buffer, text.data(), text.size() * sizeof(wchar_t)) ||
      text.find(L'\0') != std::wstring::npos) {
    return std::nullopt;
  }
  return utf8(text);
}

}  // namespace

std::optional<std::string> command_line_of(unsigned long pid) {
  const QueryProcess query = query_process();
  if (query == nullptr) return std::nullopt;
  if (auto line = queried_command_line(query, pid)) return line;
  return remote_command_line(query, pid);
}

bool terminate_pid(unsigned long pid) {
  if (pid == GetCurrentProcessId()) return false;
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  return process.get() != nullptr && TerminateProcess(process.get(), 1);
}

}  // namespace veltara::platform::win32
