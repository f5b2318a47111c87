// The first picture: what the program's launcher shows on the screen before the shell itself has
// loaded, so that something is in sight within a few milliseconds of the start. The shell
// describes, at each start, the splash picture it showed and where its window stood; the next
// start's launcher shows that picture there, in a window of its own, until the shell's splash
// has been drawn over it.
//
// The description is a short text file in the user's own folder:
//
//   veltara-first-picture 1
//   version 2.0.0
//   program /opt/veltara
//   picture /home/ana/.local/share/Veltara/cache/splash/splash_veltara_fr_1x.png
//   place 710 340 500 400
//
// `program`: the folder of the executable that wrote it (another installation shows nothing of
// it); `place`: the window's position and size in physical pixels of the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace veltara::app {

// The launcher, installed under the program's name, and the shell it execs in the same process,
// beside it in the application folder.
inline constexpr const char* kShellExecutable = "veltara-shell";
inline constexpr const char* kLauncherExecutable = "veltara";
// The variable under which the launcher hands the shell the pipe that ends its picture: the
// shell closes it once its own splash is drawn (and so does its end, whatever it is).
inline constexpr const char* kFirstPictureVariable = "VELTARA_FIRST_PICTURE_FD";
// The largest description file read, and the largest picture file.
inline constexpr std::size_t kLargestFirstPictureFile = 8192;
inline constexpr std::size_t kLargestPictureFile = std::size_t{64} * 1024 * 1024;

struct FirstPicture {
  std::string version;
  std::filesystem::path program;
  std::filesystem::path picture;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// The description's file: in the product's own folder of the local per-user folder, shared by
// the editions (the launcher knows no edition); nothing without that folder.
std::optional<std::filesystem::path> first_picture_file(const platform::Environment& env);

// The text of a description; nothing when a path could not be written on one line, or the size
// is empty.
std::optional<std::string> format_first_picture(const FirstPicture& picture);
// A description read back: nothing unless every line is there, well formed, with absolute paths
// and a size of 1 to 8192 pixels each way.
std::optional<FirstPicture> parse_first_picture(std::string_view text);

}  // namespace veltara::app
