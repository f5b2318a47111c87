#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace veltara::files {

// std::fopen for a path in the system's own encoding (UTF-16 on Windows). The mode is fopen's;
// "x" (create, fail when the name exists, never follow a link) is honoured on every system.
// Sets errno on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Reads a whole file as bytes. The error is the system's description.
Result<std::string> read_all(const std::filesystem::path& path);

// Reads a whole file that must be UTF-8 text.
Result<std::string> read_text(const std::filesystem::path& path);

// Replaces a file's content through a temporary file in the same folder and a rename, so a crash
// leaves either the old or the new content, never a half-written file.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view content);

// Whether a file name is one of write_atomic's temporary files ("<name>.tmp-<digits>").
bool is_own_temporary_name(const std::string& name);

// Removes write_atomic's temporary files in the folder that are older than `age`: those of
// writes that never finished. Younger ones may belong to a write still under way. write_atomic
// calls this for its own folder.
// A write takes far less than this; a younger temporary file may be one still being written.
inline constexpr std::chrono::seconds kStaleTemporaryAge{10};
void remove_stale_temporaries(const std::filesystem::path& folder,
                              std::filesystem::file_time_type::duration age = kStaleTemporaryAge);

// The system's text for the last C library error, and for an error code.
std::string last_error_text();
std::string error_text(const std::error_code& ec);

}  // namespace veltara::files
