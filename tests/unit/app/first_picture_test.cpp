/*
 * Checks the small text format that describes a splash picture: a header line, then version,
 * program, picture and place, each on its own line. Writing and reading are tested as a pair, so a
 * description either survives the round trip unchanged or is refused as a whole. The last test
 * covers where the file lies.
 */
#include "main/app/first_picture.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"

namespace veltara::app {
namespace {

// The negative x is deliberate input: a position may be below zero, while a width or height may
// not.
const FirstPicture kPicture{"2.0.0",
                            "/opt/veltara",
                            "/home/ana/.local/share/Veltara/cache/splash/splash_veltara_fr_1x.png",
                            -20,
                            340,
                            500,
                            400};

TEST(FirstPicture, ADescriptionReadsBackAsWritten) {
  const auto text = format_first_picture(kPicture);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "veltara-first-picture 1\nversion 2.0.0\nprogram /opt/veltara\n"
            "picture /home/ana/.local/share/Veltara/cache/splash/splash_veltara_fr_1x.png\n"
            "place -20 340 500 400\n");
  const auto read = parse_first_picture(*text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, kPicture.version);
  EXPECT_EQ(read->program, kPicture.program);
  EXPECT_EQ(read->picture, kPicture.picture);
  EXPECT_EQ(std::tuple(read->x, read->y, read->width, read->height),
            std::tuple(-20, 340, 500U, 400U));
  // A path with spaces is one value.
  FirstPicture spaced = kPicture;
  // Values run to the end of the line, so a space doesn't split them.
  spaced.picture = "/home/ana b/cache/splash.png";
  EXPECT_EQ(parse_first_picture(*format_first_picture(spaced))->picture, spaced.picture);
}

TEST(FirstPicture, WhatCannotBeOneLineOrIsEmptyIsNotWritten) {
  FirstPicture broken = kPicture;
  // Written as is, the line break would end the picture line early and put a second "place" line
  // into the file.
  broken.picture = "/home/ana/evil\nplace 0 0 1 1";
  EXPECT_FALSE(format_first_picture(broken));
  broken = kPicture;
  broken.width = 0;
  EXPECT_FALSE(format_first_picture(broken));
  broken = kPicture;
  broken.version = "";
  EXPECT_FALSE(format_first_picture(broken));
}

TEST(FirstPicture, AnythingButAWholeWellFormedDescriptionIsRefused) {
  const std::string good = *format_first_picture(kPicture);
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    // `from` must occur in the good text: otherwise find returns npos and replace throws
    // std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each text differs from a valid one by a single defect, except the empty one and "cut short",
  // which loses " 400" and the line end together.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 5)},
      {"no last line end", good.substr(0, good.size() - 1)},
      {"another format", with("veltara-first-picture 1", "veltara-first-picture 2")},
      {"a line missing", with("version 2.0.0\n", "")},
      {"a line more", good + "extra\n"},
      {"lines out of order",
       with("version 2.0.0\nprogram /opt/veltara", "program /opt/veltara\nversion 2.0.0")},
      {"a relative picture", with("picture /home", "picture home")},
      {"a relative program", with("program /opt", "program opt")},
      {"three numbers", with("place -20 340 500 400", "place -20 340 500")},
      {"not a number", with("place -20 340 500 400", "place -20 340 500 4x0")},
      {"an empty size", with("place -20 340 500 400", "place -20 340 0 400")},
      {"a negative size", with("place -20 340 500 400", "place -20 340 -500 400")},
      {"a size beyond any screen", with("place -20 340 500 400", "place -20 340 500 9000")},
      {"a name without its value", with("version 2.0.0", "version")},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(parse_first_picture(text)) << what;
}

TEST(FirstPicture, TheDescriptionLiesInTheProductsLocalFolderWhateverTheEdition) {
  fakes::FakeEnvironment env;
  // Without LOCALAPPDATA there is no location at all, rather than a fallback folder.
  EXPECT_FALSE(first_picture_file(env));
  env.vars["LOCALAPPDATA"] = "/home/ana/.local/share";
  EXPECT_EQ(first_picture_file(env),
            std::filesystem::path("/home/ana/.local/share/Veltara/first-picture"));
}

}  // namespace
}  // namespace veltara::app
