/*
 * Checks how the splash screen's stored picture is named, matched and reused from one start to the
 * next. Two plain tests cover the file name and the comparison of tag and pixel size; the fixture
 * then runs whole starts of an Application on a fake window system. Its picture map plays the part
 * of the disk: start() lends it to a fresh shell and takes it back once the first frame is
 * drained, so a second start finds what the first one saved. Fixture paths lie in a temporary
 * folder, set before an Application is made.
 */
#include "main/app/splash_picture.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "base/files.hpp"
#include "capture.hpp"
#include "fake_platform.hpp"
#include "fake_processes.hpp"
#include "fake_webshell.hpp"
#include "main/app/application.hpp"
#include "main/app/first_picture.hpp"
#include "main/assets/embedded.hpp"
#include "main/runtime/boot_trace.hpp"

namespace veltara::app {
namespace {

// The defaults describe what the fixture's starts produce: edition, language, scale, a 500x400
// window and version 2.0.0. Tests compare saved pictures with a bare key(), so a change to any of
// these in the application must be followed here.
SplashPictureKey key(std::string edition = "veltara", std::string language = "fr",
                     double scale = 1.0) {
  return {std::move(edition), std::move(language), scale, 500, 400, "2.0.0"};
}

// Size and version are part of the key but not of the name, so a picture from another version lies
// under the same path and has to be told apart by its tag. Scales lose trailing zeros (2.0 gives
// 2x, 1.5 stays 1.5x), and an empty edition becomes one underscore, hence three in a row.
TEST(SplashPictureName, NamesEditionLanguageAndScaleWithNothingButSafeCharacters) {
  struct Case {
    SplashPictureKey key;
    const char* name = nullptr;
  };
  const Case cases[] = {
      {key("veltara", "fr", 1.0), "splash_veltara_fr_1x.png"},
      {key("korvane", "en", 1.5), "splash_korvane_en_1.5x.png"},
      {key("veltara_lite", "en", 2.0), "splash_veltara_lite_en_2x.png"},
      // Whatever a manifest says, the name stays one file in the cache folder.
      {key("../../etc/x", "fr", 1.0), "splash_etcx_fr_1x.png"},
      {key("", "fr", 1.0), "splash___fr_1x.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(splash_picture_name(c.key), c.name);
}

// Both halves must agree: the tag with the key, and the pixels with the window size times the
// scale. Here 500x400 at scale 2 asks for 1000x800.
TEST(SplashPictureFits, OnlyAPictureOfThisEditionLanguageScaleVersionAndSize) {
  const SplashPictureKey wanted = key("veltara", "fr", 2.0);
  const std::string tag = splash_picture_tag(wanted);
  SplashPictureKey other_version = wanted;
  other_version.version = "2.0.1";
  SplashPictureKey other_size = wanted;
  other_size.width = 520;
  struct Case {
    const char* what = nullptr;
    platform::PictureInfo picture;
    bool fits = false;
  };
  // The edition, language, scale and version rows keep the right pixels, so the tag alone can
  // reject them. "Pixels of another scale" does the reverse: its tag is right and 500x400 is what
  // is wrong. The other window is 520 wide, hence 1040 pixels.
  const Case cases[] = {
      {"the same", {1000, 800, tag}, true},
      {"another edition", {1000, 800, splash_picture_tag(key("korvane", "fr", 2.0))}, false},
      {"another language", {1000, 800, splash_picture_tag(key("veltara", "en", 2.0))}, false},
      {"another scale", {1000, 800, splash_picture_tag(key("veltara", "fr", 1.0))}, false},
      {"another version", {1000, 800, splash_picture_tag(other_version)}, false},
      {"another window size", {1040, 800, splash_picture_tag(other_size)}, false},
      {"pixels of another scale", {500, 400, tag}, false},
      {"no tag", {1000, 800, ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splash_picture_fits(c.picture, wanted), c.fits) << c.what;
  }
}

// The application's start-up with the picture: shown when one fits, taken on the live page's first
// frame when none did, kept in the edition's cache folder and nowhere else.
class SplashPictureStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boot::reset_for_tests();
    // The cache, the settings and the launcher's description are looked up under this folder, so
    // pointing it into the temporary one keeps a test off the real user's files.
    env.vars["LOCALAPPDATA"] = (dir / "local").string();
    env.exe = dir / "app" / "veltara";
    std::filesystem::create_directories(dir / "app");
  }
  void TearDown() override { boot::reset_for_tests(); }

  // One start up to the splash's first frame, on a window system that remembers its pictures.
  std::unique_ptr<fakes::FakeWebShell> start(Application& app) {
    // Each start gets its own shell, as a new process would; what has to outlast it travels
    // through the fixture's map. The copy back comes after drain() because the picture is saved on
    // the first frame, not during app.start().
    auto shell = std::make_unique<fakes::FakeWebShell>();
    shell->picture_files = pictures;
    // A backend that reports success without doing anything lets start-up run to its end with no
    // thread left behind.
    app.start_backend_thread = [](Application&) -> Result<void> { return {}; };
    EXPECT_TRUE(app.start(*shell).ok());
    shell->drain();  // the splash's first frame
    pictures = shell->picture_files;
    return shell;
  }
  Application make() {
    return Application({env, registry, http, processes, random}, assets::embedded_assets());
  }

  // The folder uses the edition's directory name, with a capital, while the file uses its id in
  // lower case. The last part must equal splash_picture_name(key()).
  std::string picture_file() const {
    return (dir / "local" / "Veltara" / "cache" / "splash" / "splash_veltara_fr_1x.png").string();
  }

  // Declared first, so it is destroyed after the members below it.
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeRegistry registry;
  fakes::FakeHttpClient http;
  fakes::FakeRandom random;
  testing::RecordingProcesses processes;
  // Picture information by full path, standing in for the files of the cache folder. It lives as
  // long as one test and is empty at its first start.
  std::map<std::string, platform::PictureInfo> pictures;
};

// Two starts in a row follow the whole cycle: with no picture the window opens at once in the
// page's colour and saves one; with a fitting picture it shows that file and saves nothing.
TEST_F(SplashPictureStartTest, AFirstStartShowsThePageColourAtOnceAndKeepsAPictureForTheNext) {
  fakes::CapturedConsole console;
  Application first = make();
  auto shell = start(first);
  const auto splash = shell->window("splashscreen");
  ASSERT_TRUE(splash);
  EXPECT_TRUE(splash->desc.at_once);
  EXPECT_TRUE(splash->desc.picture.empty());
  EXPECT_EQ(splash->desc.background, "#0a0e1a");
  EXPECT_TRUE(splash->desc.keep_above);
  // Comparing the whole list also proves that there was exactly one save, from the splash window
  // and to the expected path.
  EXPECT_EQ(shell->ops_of(fakes::OpKind::save_picture),
            (std::vector<fakes::FakeWebShell::Op>{
                {fakes::OpKind::save_picture, "splashscreen", picture_file()}}));
  EXPECT_TRUE(splash_picture_fits(pictures.at(picture_file()), key()));
  EXPECT_NE(console.out().find("[Splash] Image de demarrage enregistree : " + picture_file()),
            std::string::npos);

  // The next start shows it, and keeps it as it is.
  fakes::CapturedConsole console2;
  // A new Application holds nothing from the first in memory, so what it shows can only come from
  // the map that start() handed over.
  Application second = make();
  auto again = start(second);
  EXPECT_EQ(again->window("splashscreen")->desc.picture, picture_file());
  EXPECT_TRUE(again->ops_of(fakes::OpKind::save_picture).empty());
  EXPECT_NE(console2.out().find("[Splash] Image de demarrage affichee : " + picture_file()),
            std::string::npos);
}

TEST_F(SplashPictureStartTest, APictureThatDoesNotFitIsNotShownAndIsTakenAgain) {
  struct Case {
    const char* what = nullptr;
    platform::PictureInfo picture;
  };
  // Each row spoils one thing: a tag with version 1.9.0 on the right pixels, the right tag on
  // pixels twice too large, and the right pixels with a tag of unknown form.
  const Case cases[] = {
      {"of another version",
       {500, 400,
        "veltara-splash 1 edition=veltara language=fr scale=1 "
        "size=500x400 version=1.9.0"}},
      {"of another scale", {1000, 800, splash_picture_tag(key())}},
      {"foreign", {500, 400, "something else"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::CapturedConsole console;
    // The whole map is replaced for each case. Otherwise the good picture saved by the case before
    // would fit, be shown, and leave nothing to take.
    pictures = {{picture_file(), c.picture}};
    Application app = make();
    auto shell = start(app);
    EXPECT_TRUE(shell->window("splashscreen")->desc.picture.empty());
    EXPECT_EQ(shell->ops_of(fakes::OpKind::save_picture).size(), 1U);
    // The new picture overwrites the misfit under the same path, so the next start would find one
    // that fits.
    EXPECT_TRUE(splash_picture_fits(pictures.at(picture_file()), key()));
  }
}

TEST_F(SplashPictureStartTest, AnUnreadablePictureIsIgnoredAndAFailedSaveIsOnlyReported) {
  fakes::CapturedConsole console;
  auto shell = std::make_unique<fakes::FakeWebShell>();
  // An entry here makes that kind of operation fail with the given text. The shell is built by
  // hand because start() creates its own and leaves no moment to set failures before the
  // application runs.
  shell->failures[fakes::OpKind::read_picture] = "damaged";
  shell->failures[fakes::OpKind::save_picture] = "disk full";
  Application app = make();
  app.start_backend_thread = [](Application&) -> Result<void> { return {}; };
  ASSERT_TRUE(app.start(*shell).ok());
  // The save is tried in this drain, after start() has already returned success, so its failure
  // can reach the error log but not the result of start-up.
  shell->drain();
  EXPECT_TRUE(shell->window("splashscreen")->desc.picture.empty());
  EXPECT_TRUE(shell->window("splashscreen")->desc.at_once);
  EXPECT_NE(console.err().find("[Splash] Image de demarrage non enregistree : disk full"),
            std::string::npos);
}

TEST_F(SplashPictureStartTest, WithoutTheUsersLocalFolderNoPictureIsReadOrKept) {
  env.vars.erase("LOCALAPPDATA");
  // Without it the settings are written relative to the working folder: the test's own.
  const auto was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // A shared_ptr calls its deleter even for a null pointer, which a unique_ptr would not, so this
  // puts the working folder back however the test ends. As a local it goes before the fixture's
  // temporary folder is removed, and the error_code overload keeps the deleter from throwing.
  const std::shared_ptr<void> back(nullptr, [was](void*) {
    std::error_code ignored;
    std::filesystem::current_path(was, ignored);
  });
  fakes::CapturedConsole console;
  Application app = make();
  auto shell = start(app);
  EXPECT_TRUE(shell->window("splashscreen")->desc.at_once);
  EXPECT_TRUE(shell->ops_of(fakes::OpKind::save_picture).empty());
  EXPECT_TRUE(pictures.empty());
}

// The next start's launcher is told which picture to show and where: by the start that kept it, by
// each start that showed it, and by none that could not (the description is then gone).
TEST_F(SplashPictureStartTest, TheLauncherIsToldThePictureShownAndWhereAndNothingOtherwise) {
  const auto record = dir / "local" / "Veltara" / "first-picture";
  // An absent, unreadable or malformed description all come out as nullopt, so callers have one
  // case to check.
  const auto described = [&]() -> std::optional<FirstPicture> {
    if (!std::filesystem::exists(record)) return std::nullopt;
    auto text = files::read_text(record);
    return text ? parse_first_picture(*text) : std::nullopt;
  };
  // The fatal assertions leave this lambda, not the test that called it. The recorded place is
  // compared with the position the shell reports for the splash window, not with fixed numbers.
  const auto expect_described = [&](const fakes::FakeWebShell& shell) {
    const auto read = described();
    ASSERT_TRUE(read);
    const auto at = shell.outer_position("splashscreen");
    ASSERT_TRUE(at.ok());
    EXPECT_EQ(read->picture, picture_file());
    EXPECT_EQ(read->program, dir / "app");
    EXPECT_EQ(read->version, kVersion);
    EXPECT_EQ(std::pair(read->x, read->y), std::pair(at->x, at->y));
    EXPECT_EQ(std::pair(read->width, read->height), std::pair(500U, 400U));
  };
  fakes::CapturedConsole console;
  {
    SCOPED_TRACE("the start that keeps the picture");
    Application app = make();
    // The shell returned by start() is a temporary that lives until the end of this full
    // expression, long enough for its position to be read.
    expect_described(*start(app));
  }
  {
    SCOPED_TRACE("a start that shows it, its window elsewhere");
    // Removing the description first proves that a start which merely shows the picture writes it
    // anew.
    std::filesystem::remove(record);
    Application app = make();
    auto shell = start(app);
    expect_described(*shell);
  }
  {
    SCOPED_TRACE("a start with no picture to show, which cannot keep one");
    // The description from the previous block is still on disk, so the check below proves that
    // this start deletes it, not just that it writes none.
    pictures.clear();
    auto shell = std::make_unique<fakes::FakeWebShell>();
    shell->failures[fakes::OpKind::save_picture] = "disk full";
    Application app = make();
    app.start_backend_thread = [](Application&) -> Result<void> { return {}; };
    ASSERT_TRUE(app.start(*shell).ok());
    shell->drain();
    EXPECT_FALSE(std::filesystem::exists(record));
  }
  {
    SCOPED_TRACE("a window system that places windows itself");
    auto shell = std::make_unique<fakes::FakeWebShell>();
    // The picture is still saved, but without a position there is no place to tell the launcher,
    // so no description is written.
    shell->failures[fakes::OpKind::outer_position] = "placed by the compositor";
    Application app = make();
    app.start_backend_thread = [](Application&) -> Result<void> { return {}; };
    ASSERT_TRUE(app.start(*shell).ok());
    shell->drain();
    EXPECT_EQ(shell->ops_of(fakes::OpKind::save_picture).size(), 1U);
    EXPECT_FALSE(std::filesystem::exists(record));
  }
}

// The picture is taken once per start, from the page's first frame, not after a reload.
TEST_F(SplashPictureStartTest, OnlyTheFirstFrameOfTheStartIsTaken) {
  fakes::CapturedConsole console;
  Application app = make();
  auto shell = start(app);
  // start() has already drained the first frame and its save; this second paint must leave the
  // count at one.
  shell->paint("splashscreen");
  shell->drain();
  EXPECT_EQ(shell->ops_of(fakes::OpKind::save_picture).size(), 1U);
}

}  // namespace
}  // namespace veltara::app
