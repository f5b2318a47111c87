#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "main/common/result.hpp"

namespace veltara::files {

// Reads a whole file as bytes. The error is the system's description.
Result<std::string> read_all(const std::filesystem::path& path);

// Reads a whole file that must be UTF-8 text.
Result<std::string> read_text(const std::filesystem::path& path);

// Replaces a file's content through a temporary file in the same folder and a rename, so a crash
// leaves either the old or the new content, never a half-written file.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view content);

// The system's text for the last C library error, and for an error code.
std::string last_error_text();
std::string error_text(const std::error_code& ec);

}  // namespace veltara::files
