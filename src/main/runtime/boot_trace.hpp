#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace veltara::boot {

// A timing log of the start-up path: boot.log under the per-user data folder, one line per
// stage with the milliseconds since the process started, each line echoed to standard error.
// Errors of the log itself are swallowed; any thread may write.

// Records the start instant unless it is already recorded.
void mark_start();

// Decides where boot.log goes; called at most once, on first use, on the thread that gets there
// first. Installed once at start-up, before any line is written.
void set_path_resolver(std::function<std::filesystem::path()> resolver);

// Empties the file (creating it and its folder).
void reset();

void trace(std::string_view key);
void trace(std::string_view key, int64_t duration_ms);

// "[" + T right-aligned in 7 + " ms] " + key [+ " (took D ms)"] + CR LF.
std::string format_line(int64_t elapsed_ms, std::string_view key);
std::string format_line(int64_t elapsed_ms, std::string_view key, int64_t duration_ms);

// Restores the never-used state; tests only.
void reset_for_tests();

}  // namespace veltara::boot
