#pragma once

#include <string>

#include "base/handle.hpp"

namespace veltara::platform::posix {

void close_descriptor(int fd);
using Descriptor = Handle<int, close_descriptor, -1>;

// The pipe end a parent handed down under the environment variable `variable` (its number):
// taken out of the environment, so that nothing this process starts sees it, and closed on exec,
// so that nothing it starts keeps it. Nothing when the variable is missing or names no pipe
// open here.
Descriptor take_inherited_pipe(const std::string& variable);

// Hands `fd` down to the program about to be exec'd under the environment variable `variable`:
// left open across exec, its number in the environment. False when it cannot be done.
bool hand_down_pipe(int fd, const std::string& variable);

}  // namespace veltara::platform::posix
