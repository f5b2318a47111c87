#pragma once

#include <string>

namespace veltara {

// Local time as "HH:MM:SS.mmm", for diagnostic lines.
std::string wall_clock_now();

}  // namespace veltara
