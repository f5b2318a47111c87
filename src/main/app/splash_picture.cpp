#include "main/app/splash_picture.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/console.hpp"
#include "base/files.hpp"
#include "main/runtime/boot_trace.hpp"

namespace veltara::app {
namespace {

std::string name_part(const std::string& text) {
  std::string kept;
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      kept += c;
    }
  }
  return kept.empty() ? "_" : kept;
}

// The shortest decimal form, whatever the locale ("1", "1.5", "1.25").
std::string decimal(double value) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) return "1";
  return {buffer.data(), end};
}

uint32_t physical(int logical, double scale) {
  return static_cast<uint32_t>(std::lround(logical * scale));
}

}  // namespace

std::string splash_picture_name(const SplashPictureKey& key) {
  return "splash_" + name_part(key.edition) + "_" + name_part(key.language) + "_" +
         decimal(key.scale) + "x.png";
}

std::string splash_picture_tag(const SplashPictureKey& key) {
  return "veltara-splash 1 edition=" + name_part(key.edition) +
         " language=" + name_part(key.language) + " scale=" + decimal(key.scale) +
         " size=" + std::to_string(key.width) + "x" + std::to_string(key.height) +
         " version=" + name_part(key.version);
}

bool splash_picture_fits(const platform::PictureInfo& picture, const SplashPictureKey& key) {
  return picture.tag == splash_picture_tag(key) &&
         picture.width == physical(key.width, key.scale) &&
         picture.height == physical(key.height, key.scale) && picture.width > 0 &&
         picture.height > 0;
}

SplashPicture::SplashPicture(platform::WebShell& shell, std::optional<std::filesystem::path> folder,
                             SplashPictureKey key, std::optional<FirstPictureRecord> record)
    : shell_(shell), key_(std::move(key)), record_(std::move(record)) {
  if (folder) file_ = *folder / splash_picture_name(key_);
}

bool SplashPicture::prepare(platform::WindowSpec& splash) {
  splash.at_once = true;
  if (!file_) return false;
  auto picture = shell_.read_picture(*file_);
  if (!picture) {
    // The usual case of a first start: nothing kept yet, nothing to say.
    if (std::filesystem::exists(*file_)) {
      console::out("[Splash] Image de demarrage ignoree (" + picture.error() + ")");
    }
    return false;
  }
  if (!splash_picture_fits(*picture, key_)) {
    console::out(
        "[Splash] Image de demarrage ignoree (autre edition, langue, echelle ou version) : " +
        file_->string());
    return false;
  }
  splash.picture = file_->string();
  shown_ = true;
  return true;
}

void SplashPicture::page_painted(const std::string& label) {
  if (std::exchange(painted_, true)) return;
  console::out("[Splash] Premiere image de la page de demarrage");
  if (shown_ || !file_) return;
  auto saved = shell_.save_picture(label, *file_, splash_picture_tag(key_));
  if (!saved) {
    console::err("[Splash] Image de demarrage non enregistree : " + saved.error());
    return;
  }
  if (!splash_picture_fits(*saved, key_)) {
    // Drawn at another scale than the one the next start will ask for: it would never be shown.
    std::error_code ignored;
    std::filesystem::remove(*file_, ignored);
    return;
  }
  console::out("[Splash] Image de demarrage enregistree : " + file_->string());
  describe(label);
}

void SplashPicture::window_placed(const std::string& label) {
  if (shown_) {
    describe(label);
  } else {
    forget_description();
  }
}

void SplashPicture::describe(const std::string& label) {
  if (!record_ || !file_) return;
  // Where the window system places windows itself, the launcher could not put it there.
  const auto at = shell_.outer_position(label);
  const auto size = shell_.inner_size(label);
  const auto text = at && size ? format_first_picture({key_.version, record_->program, *file_,
                                                       at->x, at->y, size->width, size->height})
                               : std::nullopt;
  if (!text) {
    forget_description();
    return;
  }
  std::error_code ignored;
  std::filesystem::create_directories(record_->file.parent_path(), ignored);
  if (auto written = files::write_atomic(record_->file, *text); !written) {
    console::err("[Splash] Description de l'image de demarrage non enregistree : " +
                 written.error());
  }
}

void SplashPicture::forget_description() {
  if (!record_) return;
  std::error_code ignored;
  std::filesystem::remove(record_->file, ignored);
}

}  // namespace veltara::app
