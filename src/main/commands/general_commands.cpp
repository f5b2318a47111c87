#include "main/commands/general_commands.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "main/bridge/message.hpp"
#include "main/common/user_folders.hpp"

namespace veltara::bridge {
namespace fs = std::filesystem;

namespace {

// What the file commands refuse before touching the file system. A path is never cut at a NUL
// (the system would read it so), and only regular files are read or replaced: a FIFO would block
// and a device would never end.
std::optional<std::string> refused_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "path contains a NUL character";
  std::error_code ec;
  const auto status = fs::status(path, ec);                                  // links followed
  if (ec || status.type() == fs::file_type::not_found) return std::nullopt;  // the open says why
  if (status.type() == fs::file_type::directory) return "Is a directory (os error 21)";
  if (status.type() != fs::file_type::regular) return "not a regular file";
  return std::nullopt;
}

// Reads at most limit + 1 bytes: a file that grows while it is read is still refused.
Result<std::string> read_regular(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size > kMaxReadBytes) return make_error(too_large_text(size));
  errno = 0;
  std::FILE* f = files::open_file(path, "rb");
  if (f == nullptr) return make_error(files::last_error_text());
  std::string content;
  if (!ec) content.reserve(static_cast<size_t>(size));
  char buffer[65536];
  std::string error;
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    content.append(buffer, n);
    if (content.size() > kMaxReadBytes) {
      error = too_large_text(content.size());
      break;
    }
    if (n < sizeof buffer) {
      if (std::ferror(f) != 0) error = files::last_error_text();
      break;
    }
  }
  std::fclose(f);
  if (!error.empty()) return make_error(error);
  if (!is_valid_utf8(content)) return make_error("stream did not contain valid UTF-8");
  return content;
}

}  // namespace

std::string too_large_text(uint64_t size) {
  return "file too large (" + std::to_string(size) + " bytes; at most " +
         std::to_string(kMaxReadBytes) + " bytes can be returned to the page)";
}

Result<std::string> read_text_file(const std::string& path) {
  console::out("[Command] read_text_file: " + loggable(path));
  auto content = [&]() -> Result<std::string> {
    if (auto refused = refused_path(path)) return make_error(*refused);
    return read_regular(path);
  }();
  if (!content) {
    console::out("  ❌ Error reading file: " + content.error());
    return make_error("Failed to read file: " + content.error());
  }
  console::out("  ✅ File read: " + std::to_string(content->size()) + " bytes");
  return std::move(*content);
}

Result<void> write_text_file(const std::string& path, const std::string& content) {
  console::out("[Command] write_text_file: " + loggable(path) + " (" +
               std::to_string(content.size()) + " bytes)");
  std::string error;
  if (auto refused = refused_path(path)) {
    error = *refused;
  } else {
    errno = 0;
    std::FILE* f = files::open_file(path, "wb");
    if (f == nullptr) {
      error = files::last_error_text();
    } else {
      if (std::fwrite(content.data(), 1, content.size(), f) != content.size()) {
        error = files::last_error_text();
      }
      if (std::fclose(f) != 0 && error.empty()) error = files::last_error_text();
    }
  }
  if (!error.empty()) {
    console::out("  ❌ Error writing file: " + error);
    return make_error("Failed to write file: " + error);
  }
  console::out("  ✅ File written successfully");
  return {};
}

Result<uint64_t> clear_local_cache(const platform::Environment& env,
                                   const editions::EditionManifest& edition) {
  auto folder = user_folders::cache_folder(env, edition.appdata_subdir);
  if (!folder) return failure(folder);
  const fs::path cache = *folder;

  std::error_code ec;
  const auto status = fs::symlink_status(cache, ec);
  const bool is_link = fs::is_symlink(status);
  if (!is_link && !fs::is_directory(status)) return uint64_t{0};
  if (is_link && !fs::is_directory(cache, ec)) return uint64_t{0};

  uint64_t total = 0;
  if (!is_link) {
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      if (it->symlink_status(entry_ec).type() == fs::file_type::regular) {
        const auto size = it->file_size(entry_ec);
        if (!entry_ec) total += size;
      }
    }
  }
  // remove_all removes links themselves and never descends through them.
  fs::remove_all(cache, ec);
  if (ec) return make_error(files::error_text(ec));
  fs::create_directories(cache, ec);
  if (ec) return make_error(files::error_text(ec));
  return total;
}

void relaunch_app(platform::Processes& processes, const std::optional<fs::path>& executable,
                  const std::vector<std::string>& arguments,
                  const std::function<void(int)>& exit_now) {
  console::out("[Command] relaunch_app");
  if (executable) {
    platform::SpawnSpec desc;
    desc.program = *executable;
    desc.args = arguments;
    std::error_code ec;
    desc.working_dir = fs::current_path(ec);
    desc.detached = true;
    (void)processes.spawn(desc);
  }
  exit_now(0);
}

}  // namespace veltara::bridge
