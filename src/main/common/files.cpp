#include "main/common/files.hpp"

#include "main/common/json.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace veltara::files {

std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string last_error_text() {
  return error_text(std::error_code(errno, std::generic_category()));
}

Result<std::string> read_text(const std::filesystem::path& path) {
  auto text = read_all(path);
  if (text && !is_valid_utf8(*text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

Result<std::string> read_all(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return make_error("Is a directory (os error 21)");
  }
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return make_error(last_error_text());
  std::string content;
  char buffer[65536];
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    content.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  const bool failed = std::ferror(f) != 0;
  const std::string error = failed ? last_error_text() : std::string();
  std::fclose(f);
  if (failed) return make_error(error);
  return content;
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view content) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(rng() % 1000000000ULL);
  errno = 0;
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return make_error(last_error_text());
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  std::string error = written ? std::string() : last_error_text();
  if (std::fclose(f) != 0 && error.empty()) error = last_error_text();
  if (!written || !error.empty()) {
    std::remove(temp.c_str());
    return make_error(error);
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    return make_error(error_text(ec));
  }
  return {};
}

}  // namespace veltara::files
