// The child program of the Win32 process tests. One role per run, named by the first argument;
// the roles that keep running write what the test needs (a process id, a port) to a file.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/processes.hpp"
#include "platform/win32/text.hpp"

namespace {

using veltara::platform::win32::utf8;
using veltara::platform::win32::wide;

// Long enough for any test, short enough that a stray helper does not linger.
constexpr DWORD kSleepMs = 120000;

void write_to(DWORD std_handle, const std::string& text) {
  const HANDLE h = GetStdHandle(std_handle);
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr)) {
      return;
    }
    done += n;
  }
}

// Written whole and renamed into place, so that a reader never sees half of it.
void publish(const std::wstring& file, const std::string& text) {
  const std::wstring partial = file + L".partial";
  {
    std::ofstream out(std::filesystem::path(partial), std::ios::binary);
    out << text;
  }
  MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring self() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

// A grandchild running "sleep", started with plain CreateProcessW and inheriting our handles.
DWORD start_sleeper() {
  std::wstring cmd = L"\"" + self() + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

// "tied-parent FILE exit|stay" and "detached-parent FILE exit|stay": starts a sleeper through the
// process layer, tied to this process's job or not, publishes its id, then stays or returns
// (when told to).
int parent_role(bool tied, const std::wstring& file, const std::wstring& then) {
  veltara::platform::SpawnSpec spec;
  spec.program = self();
  spec.args = {"sleep"};
  spec.detached = !tied;
  auto child = veltara::platform::win32::Win32Processes().spawn(spec);
  if (!child) {
    publish(file, "error " + child.error());
    return 3;
  }
  publish(file, std::to_string((*child)->pid()));
  if (then == L"stay") Sleep(kSleepMs);
  // "exit": once the test has seen the sleeper run, when FILE.go appears.
  const std::wstring go = file + L".go";
  for (DWORD waited = 0; waited < kSleepMs; waited += 20) {
    if (GetFileAttributesW(go.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(20);
  }
  return 0;
}

int listen_role(const std::wstring& file) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s, 1) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 3;
  }
  publish(file, std::to_string(ntohs(addr.sin_port)));
  Sleep(kSleepMs);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  const std::wstring role = args.empty() ? L"" : args[0];
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::wstring(); };

  if (role == L"sleep") {
    Sleep(kSleepMs);
    return 0;
  }
  if (role == L"exit") return _wtoi(arg(1).c_str());
  if (role == L"args") {  // each argument on a line of its own
    for (size_t i = 1; i < args.size(); ++i) write_to(STD_OUTPUT_HANDLE, utf8(args[i]) + "\n");
    return 0;
  }
  if (role == L"env") {  // NAME=value, or NAME unset
    for (size_t i = 1; i < args.size(); ++i) {
      wchar_t value[4096];
      const DWORD n = GetEnvironmentVariableW(args[i].c_str(), value, 4096);
      const bool set = n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
      write_to(STD_OUTPUT_HANDLE, utf8(args[i]) + (set ? "=" + utf8({value, n}) : " unset") + "\n");
    }
    return 0;
  }
  if (role == L"cwd") {
    wchar_t dir[MAX_PATH];
    write_to(STD_OUTPUT_HANDLE, utf8({dir, GetCurrentDirectoryW(MAX_PATH, dir)}));
    return 0;
  }
  if (role == L"console") {
    write_to(STD_OUTPUT_HANDLE, GetConsoleWindow() != nullptr ? "window" : "no window");
    return 0;
  }
  if (role == L"write") {  // "write OUT_BYTES ERR_BYTES": that many bytes on each stream
    write_to(STD_OUTPUT_HANDLE, std::string(static_cast<size_t>(_wtoi(arg(1).c_str())), 'o'));
    write_to(STD_ERROR_HANDLE, std::string(static_cast<size_t>(_wtoi(arg(2).c_str())), 'e'));
    return 0;
  }
  if (role == L"tree") {  // "tree FILE": a sleeping grandchild, its id in FILE, then sleeps
    publish(arg(1), std::to_string(start_sleeper()));
    Sleep(kSleepMs);
    return 0;
  }
  if (role == L"leave-sleeper") {  // a grandchild holding our output, and we end at once
    const DWORD pid = start_sleeper();
    write_to(STD_OUTPUT_HANDLE, "sleeper " + std::to_string(pid));
    return 0;
  }
  if (role == L"tied-parent" || role == L"detached-parent") {
    return parent_role(role == L"tied-parent", arg(1), arg(2));
  }
  if (role == L"listen") return listen_role(arg(1));
  std::fprintf(stderr, "unknown role\n");
  return 2;
}
