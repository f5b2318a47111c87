#include "platform/win32/process_table.hpp"

#include <windows.h>
// windows.h first: the Toolhelp and NT headers use its types.
#include <tlhelp32.h>
#include <winternl.h>

#include <map>
#include <memory>

#include "platform/win32/text.hpp"

namespace veltara::platform::win32 {
namespace {

struct Handle {
  HANDLE h = nullptr;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() {
    if (h != nullptr) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::optional<uint64_t> creation_time(unsigned long pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process.h == nullptr) return std::nullopt;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process.h, &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::vector<ProcessEntry> snapshot_processes() {
  std::vector<ProcessEntry> table;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.h == nullptr) return table;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.h, &entry); more;
       more = Process32NextW(snapshot.h, &entry)) {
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
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size)) return std::nullopt;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD sid_size = GetLengthSid(user->User.Sid);
    const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
    return std::vector<unsigned char>(sid, sid + sid_size);
  };
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process.h == nullptr) return false;
  const auto theirs = user_of(process.h);
  const auto ours = user_of(GetCurrentProcess());
  return theirs && ours && *theirs == *ours;
}

std::optional<std::string> command_line_of(unsigned long pid) {
  using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (query == nullptr) return std::nullopt;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process.h == nullptr) return std::nullopt;
  constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
  ULONG size = 0;
  query(process.h, kProcessCommandLineInformation, nullptr, 0, &size);
  if (size < sizeof(UNICODE_STRING)) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (query(process.h, kProcessCommandLineInformation, buffer.data(), size, &size) < 0) {
    return std::nullopt;
  }
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  if (text->Buffer == nullptr) return std::string();
  return utf8(std::wstring_view(text->Buffer, text->Length / sizeof(wchar_t)));
}

bool terminate_pid(unsigned long pid) {
  if (pid == GetCurrentProcessId()) return false;
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  return process.h != nullptr && TerminateProcess(process.h, 1);
}

bool like_match(std::string_view text, std::string_view pattern) {
  // Iterative wildcard match with backtracking to the last '%'.
  size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '_' || ascii_lower(pattern[p]) == ascii_lower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

}  // namespace veltara::platform::win32
