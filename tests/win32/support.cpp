/*
 * Implements the helpers for environment variables, unique names, process handles and files
 * awaited by polling. ScopedEnv and Watch undo or release in their destructors what their
 * constructors took.
 */
#include "support.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace veltara::win32_tests {

namespace fs = std::filesystem;

fs::path helper_program() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n)).parent_path() / L"veltara-win32-helper.exe";
}

std::string unique_name(const std::string& prefix) {
  // The process id separates processes, the counter separates calls, and the tick count separates
  // runs that get the same id.
  static std::atomic<unsigned> counter{0};
  return prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount64());
}

namespace {

std::optional<std::wstring> get_env(const std::wstring& name) {
  wchar_t value[32767];
  // A length of 0 means either an empty variable or none. Only the last error tells them apart, so
  // an old one is cleared first.
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(name.c_str(), value, 32767);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(value, n);
}

}  // namespace

ScopedEnv::ScopedEnv(const std::wstring& name, const std::optional<std::wstring>& value)
    : name_(name), saved_(get_env(name)) {
  // A null value removes the variable, which differs from setting it to an empty text.
  SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
  SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

Watch::Watch(unsigned long pid)
    : handle_(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {}

Watch::~Watch() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool Watch::ends_within(std::chrono::milliseconds limit) const {
  // A process that could not be opened gives false, as does one still running at the limit.
  return handle_ != nullptr &&
         WaitForSingleObject(handle_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

void Watch::end() const {
  if (handle_ != nullptr) TerminateProcess(handle_, 9);
}

std::optional<std::string> wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file, std::ios::binary);
    // The file is returned as it stands once it opens, even if empty, so it must appear under this
    // name already complete.
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace veltara::win32_tests
