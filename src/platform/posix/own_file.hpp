#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace veltara::platform::posix {

// Reads a whole file that only the current user can have written: a regular file (a link is not
// followed), owned by the user, not writable by group or others, of 1 to `largest` bytes. What
// the program trusts in its per-user folders is read this way, so that a file planted by another
// account or reached through a link is refused.
Result<std::string> read_own_file(const std::filesystem::path& file, std::size_t largest);

}  // namespace veltara::platform::posix
