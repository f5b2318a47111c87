#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "capture.hpp"

// What the Win32 tests share: the helper program, private folders, environment variables set for
// one test, and watches on processes.
namespace veltara::win32_tests {

// The helper program (veltara-win32-helper.exe), beside the test program.
std::filesystem::path helper_program();

// A name no other test, run or process uses ("veltara-test-<pid>-<n>-<ticks>").
std::string unique_name(const std::string& prefix = "veltara-test");

// A fresh folder under the temporary folder, removed with its contents at the end.
using fakes::TempDir;

// Sets (or unsets, with nothing) one variable of this process's environment for the test's
// duration.
class ScopedEnv {
 public:
  ScopedEnv(const std::wstring& name, const std::optional<std::wstring>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

// A handle on a process taken while it runs, so that its end can be told even once its id is
// reused.
class Watch {
 public:
  explicit Watch(unsigned long pid);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  bool valid() const { return handle_ != nullptr; }
  // Whether the process ends within the time given (now, with zero).
  bool ends_within(std::chrono::milliseconds limit) const;
  // Ends the process if it still runs (clean-up after a failed check).
  void end() const;

 private:
  HANDLE handle_ = nullptr;
};

// The contents of a file the helper publishes, once it is there.
std::optional<std::string> wait_for_file(const std::filesystem::path& file,
                                         std::chrono::milliseconds limit);

}  // namespace veltara::win32_tests
