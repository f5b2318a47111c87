#include "base/files.hpp"

#include "base/utf8.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace veltara::files {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode;
  bool exclusive = false;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c == 'x') {
      exclusive = true;
    } else {
      wide_mode.push_back(static_cast<wchar_t>(*c));
    }
  }
  if (!exclusive) return _wfopen(path.c_str(), wide_mode.c_str());
  // The C runtime's fopen knows no "x": create the file exclusively, then wrap the descriptor.
  int flags = _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT;
  flags |= wide_mode.find(L'+') != std::wstring::npos ? _O_RDWR : _O_WRONLY;
  if (wide_mode.find(L'a') != std::wstring::npos) flags |= _O_APPEND;
  const int fd = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _wfdopen(fd, wide_mode.c_str());
  if (f == nullptr) _close(fd);
  return f;
#else
  return std::fopen(path.c_str(), mode);
#endif
}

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
  std::FILE* f = open_file(path, "rb");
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

bool is_own_temporary_name(const std::string& name) {
  const size_t mark = name.rfind(".tmp-");
  if (mark == std::string::npos || mark == 0 || mark + 5 == name.size()) return false;
  for (size_t i = mark + 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

void remove_stale_temporaries(const std::filesystem::path& folder,
                              std::filesystem::file_time_type::duration age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    if (!is_own_temporary_name(it->path().filename().string())) continue;
    const auto written = it->last_write_time(entry_ec);
    if (!entry_ec && now - written > age) fs::remove(it->path(), entry_ec);
  }
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view content) {
  // Writes ended by a crash or a kill leave their temporary file: tidy the folder first.
  remove_stale_temporaries(path.has_parent_path() ? path.parent_path() : ".");
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(rng() % 1000000000ULL);
  errno = 0;
  std::FILE* f = open_file(temp, "wbx");  // created, never a link followed
  if (f == nullptr) return make_error(last_error_text());
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  std::string error = written ? std::string() : last_error_text();
  if (std::fclose(f) != 0 && error.empty()) error = last_error_text();
  if (!written || !error.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return make_error(error);
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return make_error(error_text(ec));
  }
  return {};
}

}  // namespace veltara::files
