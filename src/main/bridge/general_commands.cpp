#include "main/bridge/general_commands.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "main/common/console.hpp"
#include "main/common/files.hpp"
#include "main/common/json.hpp"

namespace veltara::bridge {
namespace fs = std::filesystem;

Result<std::string> read_text_file(const std::string& path) {
  console::out("[Command] read_text_file: " + path);
  auto content = files::read_text(path);
  if (!content) {
    console::out("  ❌ Error reading file: " + content.error());
    return make_error("Failed to read file: " + content.error());
  }
  console::out("  ✅ File read: " + std::to_string(content->size()) + " bytes");
  return std::move(*content);
}

Result<void> write_text_file(const std::string& path, const std::string& content) {
  console::out("[Command] write_text_file: " + path + " (" + std::to_string(content.size()) +
               " bytes)");
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::string error;
  if (f == nullptr) {
    error = files::last_error_text();
  } else {
    if (std::fwrite(content.data(), 1, content.size(), f) != content.size()) {
      error = files::last_error_text();
    }
    if (std::fclose(f) != 0 && error.empty()) error = files::last_error_text();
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
  const auto local = env.get("LOCALAPPDATA");
  if (!local) return make_error("LOCALAPPDATA introuvable");
  const fs::path cache = fs::path(*local) / edition.appdata_subdir / "cache";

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
