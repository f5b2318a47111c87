#pragma once

// How the process layer starts programs: the pieces shared by spawn(), the kills and
// run_and_wait().

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"
#include "platform/win32/handle.hpp"

namespace veltara::platform::win32 {

// The job every tied child joins (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE); null when the system
// refused to make one.
HANDLE shell_job();

// Whether two names are equal without regard to case, as the system compares file and variable
// names.
bool same_name(std::wstring_view a, std::wstring_view b);

// The shell's environment with the spec's changes, as a sorted UTF-16 block.
Result<std::wstring> environment_block(const SpawnSpec& desc);

// An inheritable copy of a handle (nothing for a missing one).
Handle inheritable_copy(HANDLE source);

// The NUL device, inheritable.
Handle open_null(DWORD access);

// A pipe whose read end (ours, overlapped, not inherited) and write end (the child's, inherited)
// are the two ends of a one-instance named pipe nobody else can connect to.
Result<std::pair<Handle, Handle>> output_pipe();

struct Created {
  Handle process;
  DWORD pid = 0;
};

// What create_process() starts and how.
struct StartRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  const std::wstring* environment = nullptr;  // the parent's when null
  std::filesystem::path working_dir;          // the parent's when empty
  DWORD flags = 0;
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  bool tied = true;
};

// CreateProcessW with exactly the three given handles inherited (where the system allows naming
// them), suspended until it has joined the shell's job when `tied`.
Result<Created> create_process(const StartRequest& request);

// Runs a program without a console window, its standard streams on NUL, and waits for it; its
// exit status, or -1 when it could not be started.
int run_hidden(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace veltara::platform::win32
