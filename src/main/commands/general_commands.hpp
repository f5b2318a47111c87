#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "main/editions/edition.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace veltara::bridge {

// The largest file read_text_file returns: the text travels whole to the page as one reply,
// handed over on the UI thread, so it stays as small as the largest call a page may send.
inline constexpr uint64_t kMaxReadBytes = 32ULL * 1024 * 1024;
std::string too_large_text(uint64_t size);

// The page's file commands. Both run off the UI thread; a path holding a NUL character, and
// anything that is not a regular file once links are followed, are refused with the command's
// error, without being opened.
Result<std::string> read_text_file(const std::string& path);
Result<void> write_text_file(const std::string& path, const std::string& content);

// Frees the per-user cache folder; returns the bytes its own files held. Symbolic links are
// removed, never followed.
Result<uint64_t> clear_local_cache(const platform::Environment& env,
                                   const editions::EditionManifest& edition);

// Starts the executable recorded at start-up again with the same arguments, then ends this
// process through exit_now(0). Failures to start are ignored.
void relaunch_app(platform::Processes& processes,
                  const std::optional<std::filesystem::path>& executable,
                  const std::vector<std::string>& arguments,
                  const std::function<void(int)>& exit_now);

}  // namespace veltara::bridge
