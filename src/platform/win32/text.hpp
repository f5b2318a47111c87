#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltara::platform::win32 {

// UTF-8 inside the shell, UTF-16 at every Win32 call. Invalid input converts to nothing.
std::optional<std::wstring> to_wide(std::string_view utf8);
std::optional<std::string> to_utf8(std::wstring_view utf16);
// The same, for text the shell itself built: invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view utf16);

// The system's text for an error code (GetLastError's), with the code: "Access is denied. (os
// error 5)".
std::string error_text(unsigned long code);
std::string last_error_text();

// One argument of a command line, quoted so that CommandLineToArgvW (and the C runtime) reads it
// back unchanged.
std::wstring quote_argument(std::wstring_view arg);

}  // namespace veltara::platform::win32
