// A picture on the X display within milliseconds of the program's start, before the toolkit and
// the browser engine have loaded: a window of the exact size of the picture, at a given place,
// kept by a small process of its own until whoever holds the returned descriptor lets it go.
// Only libxcb and libpng are loaded for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace veltara::platform::x11 {

struct PicturePlace {
  int32_t x = 0, y = 0;            // on the screen, physical pixels
  uint32_t width = 0, height = 0;  // the picture's own size
};

// How the window manager is to take the window: the name and class of the program's windows
// (WM_CLASS) and a title.
struct PictureWindowNames {
  std::string instance;
  std::string class_name;
  std::string title;
};

// The longest the picture stays when nobody lets it go: a program that hangs before its first
// window does not leave the picture on the screen.
inline constexpr std::chrono::seconds kLongestShow{30};

// Shows `png` (a PNG file's bytes, exactly the place's size) as an undecorated splash window,
// above others, at `place` on the default screen of the display DISPLAY names, and hands it to a
// process of its own, which is no child of the caller's (the caller may exec another program).
// That process closes the window when the returned descriptor (a pipe's write end, close-on-exec)
// is written to or closed by every process that holds it, when the display closes, or after
// kLongestShow; it holds none of the caller's standard streams. Refuses a display whose screen
// does not take 32-bit true-colour pixels as the picture is stored, and a place that is not wholly
// on that screen (its monitors changed since the place was noted).
Result<int> show_until_released(const std::string& png, PicturePlace place,
                                const PictureWindowNames& names);

}  // namespace veltara::platform::x11
