#include "main/runtime/boot_trace.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/console.hpp"
#include "base/files.hpp"

namespace veltara::boot {
namespace {

using Clock = std::chrono::steady_clock;

struct State {
  std::once_flag start_once;
  Clock::time_point start;
  std::once_flag path_once;
  std::filesystem::path path;
  std::function<std::filesystem::path()> resolver;
  std::mutex resolver_lock;
  std::mutex write_lock;
};

State* state = new State();  // never destroyed: lines may be written during exit

void ensure_start() {
  std::call_once(state->start_once, [] { state->start = Clock::now(); });
}

const std::filesystem::path& ensure_path() {
  std::call_once(state->path_once, [] {
    std::function<std::filesystem::path()> resolver;
    {
      std::lock_guard guard(state->resolver_lock);
      resolver = state->resolver;
    }
    if (!resolver) return;
    try {
      state->path = resolver();
      std::error_code ec;
      std::filesystem::create_directories(state->path.parent_path(), ec);
    } catch (...) {
      state->path.clear();
    }
  });
  return state->path;
}

int64_t elapsed_ms() {
  ensure_start();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state->start).count();
}

void write_line(const std::string& line) {
  const auto& path = ensure_path();
  if (!path.empty()) {
    // One open, one write, one close per line, one thread at a time: appends stay whole, also
    // where append mode is not atomic (Windows' C runtime seeks to the end, then writes).
    std::lock_guard guard(state->write_lock);
    if (std::FILE* f = files::open_file(path, "ab")) {
      std::setvbuf(f, nullptr, _IOFBF, line.size() + 64);
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  std::string echo = "[BOOT] " + line;
  while (!echo.empty() && (echo.back() == '\n' || echo.back() == '\r' || echo.back() == ' ' ||
                           echo.back() == '\t')) {
    echo.pop_back();
  }
  console::err(echo);
}

std::string pad7(int64_t value) {
  std::string digits = std::to_string(value);
  if (digits.size() < 7) digits.insert(0, 7 - digits.size(), ' ');
  return digits;
}

}  // namespace

void mark_start() {
  ensure_start();
}

void set_path_resolver(std::function<std::filesystem::path()> resolver) {
  std::lock_guard guard(state->resolver_lock);
  state->resolver = std::move(resolver);
}

void reset() {
  const auto& path = ensure_path();
  if (path.empty()) return;
  // Emptied by replacing it: whatever is there (a link included) is removed, never followed,
  // and the new file is created exclusively.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (std::FILE* f = files::open_file(path, "wbx")) std::fclose(f);
}

std::string format_line(int64_t elapsed, std::string_view key) {
  return "[" + pad7(elapsed) + " ms] " + std::string(key) + "\r\n";
}

std::string format_line(int64_t elapsed, std::string_view key, int64_t duration_ms) {
  return "[" + pad7(elapsed) + " ms] " + std::string(key) + " (took " +
         std::to_string(duration_ms) + " ms)\r\n";
}

void trace(std::string_view key) {
  try {
    write_line(format_line(elapsed_ms(), key));
  } catch (...) {
  }
}

void trace(std::string_view key, int64_t duration_ms) {
  try {
    write_line(format_line(elapsed_ms(), key, duration_ms));
  } catch (...) {
  }
}

void reset_for_tests() {
  delete state;
  state = new State();
}

}  // namespace veltara::boot
