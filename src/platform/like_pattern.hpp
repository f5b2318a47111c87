// The LIKE test of the process sweep's query (WQL): '%' stands for any run of characters (also
// none), '_' for exactly one; other characters compare without regard to ASCII case. The Win32
// layer applies it where wmic is missing, the POSIX layer in its stand-in for wmic.
#pragma once

#include <string_view>

namespace veltara::platform {

bool like_match(std::string_view text, std::string_view pattern);

}  // namespace veltara::platform
