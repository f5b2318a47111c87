#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "capture.hpp"
#include "fake_processes.hpp"
#include "main/runtime/boot_trace.hpp"

namespace veltara::testing {

// boot.log in a temporary folder for the test's lifetime.
class TraceFile {
 public:
  TraceFile() {
    boot::reset_for_tests();
    boot::set_path_resolver([path = path_] { return path; });
  }
  ~TraceFile() { boot::reset_for_tests(); }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // The keys written so far, without their time stamps and line ends.
  std::vector<std::string> keys() const {
    std::vector<std::string> keys;
    for (const auto& line : split_lines(fakes::read_file(path_))) {
      const size_t at = line.find(" ms] ");
      keys.push_back(at == std::string::npos ? line : line.substr(at + 5));
    }
    return keys;
  }

 private:
  static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  fakes::TempDir dir_;
  std::filesystem::path path_ = dir_ / "boot.log";
};

// The lines of a stream other than the boot trace's echoes.
inline std::vector<std::string> without_boot_echo(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (!line.starts_with("[BOOT] ")) kept.push_back(line);
  }
  return kept;
}

}  // namespace veltara::testing
