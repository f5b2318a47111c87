#pragma once

#include <functional>
#include <string_view>

namespace veltara::console {

// Diagnostics are whole lines on the standard streams. Each call writes one line (a line end is
// added) under a lock, so lines from several threads never mix.
void out(std::string_view line);
void err(std::string_view line);

// Tests redirect the streams; passing empty functions restores the real ones.
enum class Stream { out, err };
using Sink = std::function<void(Stream, std::string_view)>;
void set_sink(Sink sink);

}  // namespace veltara::console
