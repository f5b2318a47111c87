/*
 * Gives tests two scoped helpers. One routes console output into two strings and hands them back
 * as lines; the other owns a randomly named folder on disk. Both undo their effect in the
 * destructor, so a test only has to keep the object alive as long as it needs it.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "main/common/console.hpp"

namespace veltara::testing_support {

// Collects the lines written to standard output and error while it lives.
class ConsoleLines {
 public:
  ConsoleLines() {
    // The sink keeps `this`, so the object has to stay at one address until the destructor clears
    // the sink; the deleted copy operations also rule out moves.
    console::set_sink([this](console::Stream stream, std::string_view text) {
      std::lock_guard guard(lock_);
      (stream == console::Stream::out ? out_ : err_).append(text);
    });
  }
  ~ConsoleLines() { console::set_sink({}); }
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;

  std::vector<std::string> out() const { return split(out_); }
  std::vector<std::string> err() const { return split(err_); }

 private:
  // Cuts at each '\n' and drops it: "a\nb" gives "a" and "b<no line end>", so a missing final
  // newline shows in a comparison. Empty text gives no lines.
  std::vector<std::string> split(const std::string& text) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
    return lines;
  }

  mutable std::mutex lock_;
  std::string out_;
  std::string err_;
};

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("veltara-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code, file system errors are not thrown; an exception leaving a destructor
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes a file below the folder, creating its parent folders.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace veltara::testing_support
