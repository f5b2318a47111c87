#include "main/settings/ui_state.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"

namespace veltara::settings {
namespace {

class UiStateTest : public ::testing::Test {
 protected:
  fakes::TempDir dir;
  UiStateFile file{dir / "Veltara" / "ui_state.json"};
};

TEST_F(UiStateTest, AFreshInstallationQuitsOnClose) {
  EXPECT_EQ(file.get_close_behavior(), "quitter");
  EXPECT_FALSE(file.get_minimize_to_tray());
  EXPECT_FALSE(file.get_close_behavior_asked());
  EXPECT_FALSE(std::filesystem::exists(file.path()));
}

TEST_F(UiStateTest, SettingZoneWritesTheThreeKeysInOrder) {
  fakes::CapturedConsole console;
  auto stored = file.set_close_behavior("zone");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, "zone");
  EXPECT_EQ(console.out(), "[App] Comportement a la fermeture : zone\n");
  EXPECT_EQ(fakes::read_file(file.path()),
            "{\n  \"minimize_on_close\": true,\n  \"close_behavior_asked\": false,\n"
            "  \"close_behavior\": \"zone\"\n}");
  EXPECT_EQ(file.get_close_behavior(), "zone");
}

TEST_F(UiStateTest, OnlyTheExactWordZoneHides) {
  for (const char* mode : {"ZONE", "Zone", "", "quitter", "hide"}) {
    auto stored = file.set_close_behavior(mode);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, "quitter") << mode;
    EXPECT_EQ(file.get_close_behavior(), "quitter") << mode;
  }
}

TEST_F(UiStateTest, TheStoredChoiceOutranksTheSwitch) {
  ASSERT_TRUE(file.set_close_behavior("quitter").ok());
  ASSERT_TRUE(file.set_minimize_to_tray(true).ok());
  EXPECT_EQ(file.get_close_behavior(), "quitter");

  dir.write("Veltara/ui_state.json", R"({"minimize_on_close":true,"close_behavior_asked":true})");
  EXPECT_EQ(file.get_close_behavior(), "zone");
  dir.write("Veltara/ui_state.json", R"({"minimize_on_close":true,"close_behavior":"bientot"})");
  EXPECT_EQ(file.get_close_behavior(), "zone");
  EXPECT_EQ(file.load().close_behavior, "bientot");
  ASSERT_TRUE(file.set_close_behavior_asked(true).ok());
  EXPECT_EQ(file.load().close_behavior, "bientot");  // kept until the next set_close_behavior
}

TEST_F(UiStateTest, AnUnusableFileReadsAsDefaultsAndIsRewrittenByTheNextSetter) {
  for (const char* text : {R"({"minimize_on_close":"yes","close_behavior":"zone"})",
                           R"({"close_behavior":"zone","close_behavior":"zone"})",
                           R"({"close_behavior":1})", "{", "[true]"}) {
    dir.write("Veltara/ui_state.json", text);
    EXPECT_EQ(file.load(), UiState{}) << text;
    EXPECT_EQ(file.get_close_behavior(), "quitter") << text;
  }
  ASSERT_TRUE(file.set_close_behavior_asked(true).ok());
  EXPECT_EQ(fakes::read_file(file.path()),
            "{\n  \"minimize_on_close\": false,\n  \"close_behavior_asked\": true,\n"
            "  \"close_behavior\": null\n}");
  ASSERT_TRUE(file.reset_close_behavior_asked().ok());
  EXPECT_FALSE(file.get_close_behavior_asked());
}

TEST_F(UiStateTest, AFailedSaveReturnsTheBareErrorAndWritesNothing) {
  std::filesystem::create_directories(file.path());  // a folder where the file should be
  fakes::CapturedConsole console;
  auto stored = file.set_close_behavior("zone");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().find("Failed"), std::string::npos) << stored.error();
  EXPECT_EQ(console.out(), "");
  EXPECT_FALSE(file.set_minimize_to_tray(true).ok());
}

}  // namespace
}  // namespace veltara::settings
