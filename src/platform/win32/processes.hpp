#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace veltara::platform::win32 {

// Processes on Windows.
//
// Children are created with CreateProcessW from a UTF-16 command line and environment block, in
// their working folder, with CREATE_NO_WINDOW when asked, inheriting the shell's standard handles
// and no other handle. Every child but a `detached` one is placed, before its first instruction,
// in one job object of the shell's with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE: when the shell ends,
// however it ends, the system closes the job's last handle and ends the child and every process
// it started since.
//
// The kills run the system's own programs as the application names them: "taskkill /PID n /T /F"
// (kill_tree), "taskkill /F /IM name" (kill_by_image_name) and "wmic process where
// \"commandline like '...' and name='...'\" delete" (kill_by_command_line), from the system
// folder, without a console window. Where a program is missing (wmic is gone from recent Windows)
// or fails, the same kill is done through a Toolhelp snapshot, limited to the current user's
// processes and never the shell itself.
class Win32Processes final : public Processes {
 public:
  Result<std::unique_ptr<ChildProcess>> spawn(const SpawnSpec& desc) override;
  // The owners of the listening sockets from GetExtendedTcpTable (IPv4 and IPv6).
  PortOwner loopback_listener(long pid, int port) override;
  void kill_tree(long pid) override;
  void kill_by_image_name(const std::string& image_name) override;
  void kill_by_command_line(const std::string& image_name,
                            const std::string& like_pattern) override;
  int run_and_wait(const std::filesystem::path& program,
                   const std::vector<std::string>& args) override;

  // The Toolhelp forms of the kills alone (what runs when the system program cannot).
  static void kill_tree_directly(long pid);
  static void kill_by_image_name_directly(const std::string& image_name);
  static void kill_by_command_line_directly(const std::string& image_name,
                                            const std::string& like_pattern);
};

std::unique_ptr<Processes> make_processes();

// A program of the system folder ("taskkill" -> C:\Windows\System32\taskkill.exe;
// "wmic" -> ...\System32\wbem\WMIC.exe); nothing when it is not there.
std::optional<std::filesystem::path> system_program(const std::string& name);

// The full command line CreateProcessW receives for a program and its arguments.
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& args);

}  // namespace veltara::platform::win32
