// The splash as it was last drawn, kept as a native picture in the edition's cache folder and
// shown by the window system from the splash window's first instant, before the browser engine
// can paint. The live page takes its place on its first frame.
//
// A picture is kept per edition, language and scale; its tag names those, the program's version
// and the window's size, and a picture is shown only when its tag and pixel size are exactly the
// ones this start expects. The window system refuses files that are damaged, links, or not the
// user's own. With no picture to show (the first start of an installation, a new version, a
// cleared cache), the splash window comes into sight at once in its page's colour, and a picture
// of the live page is taken on its first frame for the next start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "main/app/first_picture.hpp"
#include "platform/webshell.hpp"

namespace veltara::app {

// The folder of the edition's cache folder that holds the pictures.
inline constexpr const char* kSplashPictureFolder = "splash";

struct SplashPictureKey {
  std::string edition;        // the edition's identifier
  std::string language;       // the page's language: "fr" or "en"
  double scale = 1.0;         // the monitor's scale factor
  int width = 0, height = 0;  // the window's size, logical pixels
  std::string version;        // the program's
};

// "splash_<edition>_<language>_<scale>x.png" (splash_veltara_fr_1x.png,
// splash_korvane_en_1.5x.png), with only letters, digits, "-" and "_" kept of the edition and the
// language.
std::string splash_picture_name(const SplashPictureKey& key);
// The text stored with the picture: everything that must match for it to be shown.
std::string splash_picture_tag(const SplashPictureKey& key);
// Whether a picture read back may stand for the splash of this start.
bool splash_picture_fits(const platform::PictureInfo& picture, const SplashPictureKey& key);

// Where the next start's launcher finds the picture to show first (first_picture.hpp): the file
// that describes it and the folder of the program that writes it.
struct FirstPictureRecord {
  std::filesystem::path file;
  std::filesystem::path program;
};

// The splash picture's course during one start: chosen before the splash window is created,
// saved on the live page's first frame when none fitted, and described for the next start's
// launcher once it is on screen.
class SplashPicture {
 public:
  // `folder`: the edition's cache folder; without one, no picture is shown or kept. `record`:
  // without one, the launcher is told nothing.
  SplashPicture(platform::WebShell& shell, std::optional<std::filesystem::path> folder,
                SplashPictureKey key, std::optional<FirstPictureRecord> record = std::nullopt);

  // Before the splash window is created: shows it at once, with the kept picture when one fits.
  // Answers whether it does.
  bool prepare(platform::WindowSpec& splash);
  // The splash window is on screen: the next start's launcher is to show its picture where it
  // stands, or nothing when no picture fitted (until one is kept on the page's first frame).
  void window_placed(const std::string& label);
  // The splash's page has its first frame: the first time, keeps a picture of it when none
  // fitted this start.
  void page_painted(const std::string& label);

  const std::optional<std::filesystem::path>& file() const { return file_; }
  bool shown() const { return shown_; }

 private:
  platform::WebShell& shell_;
  std::optional<std::filesystem::path> file_;
  // Describes the picture kept in file_ as shown by the window, or forgets the description.
  void describe(const std::string& label);
  void forget_description();

  SplashPictureKey key_;
  std::optional<FirstPictureRecord> record_;
  bool shown_ = false;
  bool painted_ = false;
};

}  // namespace veltara::app
