#pragma once

#include <string_view>

namespace veltara::platform::names {

// How the platform names executables and the processes the backend may leave behind.
#ifdef _WIN32
inline constexpr std::string_view target_suffix = "-x86_64-pc-windows-msvc.exe";
inline constexpr std::string_view executable_suffix = ".exe";
inline constexpr std::string_view python_images[] = {"python.exe", "pythonw.exe"};
#else
inline constexpr std::string_view target_suffix = "-x86_64-unknown-linux-gnu";
inline constexpr std::string_view executable_suffix = "";
inline constexpr std::string_view python_images[] = {"python3", "python"};
#endif

}  // namespace veltara::platform::names
