#include "main/settings/config.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"
#include "fake_platform.hpp"

namespace veltara::settings {
namespace {

using fakes::CapturedConsole;
using Hive = platform::Registry::Hive;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.vars["LOCALAPPDATA"] = (dir / "local").string();
    env.exe = dir / "app" / "veltara";
    std::filesystem::create_directories(dir / "app");
  }
  ConfigContext ctx() { return {env, registry, edition}; }
  std::filesystem::path user_file() { return dir / "local" / "Veltara" / "config.json"; }

  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeRegistry registry;
  editions::EditionManifest edition;
};

TEST_F(ConfigTest, FirstStartWithNothingCreatesTheFrenchDefaultEverywhere) {
  CapturedConsole console;
  EXPECT_EQ(load_config(ctx()), (AppConfig{"fr", "standard"}));
  EXPECT_EQ(console.out_lines(),
            (std::vector<std::string>{"[Config] Aucun config.json, creation du defaut (fr)",
                                      "[Config] Saved language: fr"}));
  EXPECT_EQ(fakes::read_file(user_file()),
            "{\n  \"language\": \"fr\",\n  \"network_mode\": \"standard\"\n}");
  EXPECT_EQ(registry.read_string(Hive::current_user, "Software\\Veltara", "Language"), "fr");
  EXPECT_FALSE(registry.read_string(Hive::current_user, "Software\\Veltara", "NetworkMode"));
}

TEST_F(ConfigTest, TheRegistryWinsAndRewritesTheUserFile) {
  dir.write("local/Veltara/config.json", R"({"language":"de","network_mode":"airgap"})");
  registry.set(Hive::current_user, "Software\\Veltara", "Language", "en");
  CapturedConsole console;
  EXPECT_EQ(load_config(ctx()), (AppConfig{"en", "standard"}));
  EXPECT_EQ(console.out_lines()[0], "[Config] Loaded from registry: language=en");
  EXPECT_EQ(fakes::read_file(user_file()),
            "{\n  \"language\": \"en\",\n  \"network_mode\": \"standard\"\n}");

  registry.set(Hive::current_user, "Software\\Veltara", "NetworkMode", "airgap");
  EXPECT_EQ(get_network_mode(ctx()), "airgap");
  EXPECT_NE(fakes::read_file(user_file()).find("\"airgap\""), std::string::npos);
}

TEST_F(ConfigTest, TheUserFileIsUsedWhenTheRegistryHasNoLanguage) {
  dir.write("local/Veltara/config.json", R"({"language":"en","network_mode":"airgap","x":1})");
  registry.set(Hive::current_user, "Software\\Veltara", "NetworkMode", "standard");
  CapturedConsole console;
  EXPECT_EQ(load_config(ctx()), (AppConfig{"en", "airgap"}));
  EXPECT_EQ(console.out(), "[Config] Loaded language: en\n");
  EXPECT_EQ(get_network_mode(ctx()), "airgap");

  dir.write("local/Veltara/config.json", R"({"language":"en"})");
  EXPECT_EQ(load_config(ctx()).network_mode, "");
  EXPECT_EQ(get_network_mode(ctx()), "standard");
}

TEST_F(ConfigTest, UnusableUserFilesAreSkipped) {
  const char* cases[] = {
      R"({"network_mode":"airgap"})",
      R"({"language":"en","language":"fr"})",
      R"({"language":1})",
      R"({"language":"en","network_mode":null})",
      "{\"language\":\"en\"",
      "\xEF\xBB\xBF{\"language\":\"en\"}",
  };
  for (const char* text : cases) {
    dir.write("local/Veltara/config.json", text);
    registry.keys.clear();
    CapturedConsole console;
    EXPECT_EQ(load_config(ctx()).language, "fr") << text;
    EXPECT_EQ(console.out_lines()[0], "[Config] Aucun config.json, creation du defaut (fr)")
        << text;
  }
}

TEST_F(ConfigTest, AShippedFileInItsLastPlaceIsCopiedUnchanged) {
  const std::string shipped = "{ \"language\" : \"en\", \"network_mode\": \"airgap\" }\n";
  const auto path = dir.write("app/resources/config/config.json", shipped);
  CapturedConsole console;
  EXPECT_EQ(load_config(ctx()), (AppConfig{"en", "airgap"}));
  EXPECT_EQ(console.out_lines(),
            (std::vector<std::string>{"[Config] Config bundle trouvee: " +
                                          std::filesystem::path(path).make_preferred().string(),
                                      "[Config] Premier lancement - config bundle (en)"}));
  EXPECT_EQ(fakes::read_file(user_file()), shipped);
  EXPECT_FALSE(registry.read_string(Hive::current_user, "Software\\Veltara", "Language"));

  CapturedConsole second;
  load_config(ctx());
  EXPECT_EQ(second.out(), "[Config] Loaded language: en\n");
}

TEST_F(ConfigTest, OnlyTheFirstShippedCandidateIsTried) {
  dir.write("app/config/config.json", "not json");
  dir.write("app/resources/config.json", R"({"language":"en"})");
  CapturedConsole console;
  EXPECT_EQ(load_config(ctx()).language, "fr");
  EXPECT_EQ(console.out_lines()[0], "[Config] Config bundle trouvee: " +
                                        (dir / "app/config/config.json").make_preferred().string());
  EXPECT_EQ(console.out_lines()[1], "[Config] Aucun config.json, creation du defaut (fr)");
}

TEST_F(ConfigTest, TheUserFileFollowsLocalAppDataThenAppDataThenTheCurrentFolder) {
  EXPECT_EQ(config_path(env, edition), user_file());
  env.vars.erase("LOCALAPPDATA");
  env.vars["APPDATA"] = "/roaming";
  EXPECT_EQ(config_path(env, edition), std::filesystem::path("/roaming/Veltara/config.json"));
  env.vars.clear();
  EXPECT_EQ(config_path(env, edition), std::filesystem::path("./Veltara/config.json"));
}

TEST_F(ConfigTest, SetLanguageStoresItInTheFileAndTheRegistry) {
  CapturedConsole console;
  auto result = set_app_language(ctx(), "en");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, "en");
  EXPECT_EQ(console.out_lines().front(), "[Command] set_app_language: en");
  EXPECT_EQ(get_app_language(ctx()), "en");
  EXPECT_EQ(registry.read_string(Hive::current_user, "Software\\Veltara", "Language"), "en");
}

TEST_F(ConfigTest, SaveFailuresAreReportedWithTheirPrefixes) {
  dir.write("blocker", "a file where the data folder should be");
  env.vars["LOCALAPPDATA"] = (dir / "blocker").string();
  CapturedConsole console;
  auto saved = save_config(ctx(), {"fr", "standard"});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("Failed to create config directory: ", 0), 0u) << saved.error();

  env.vars["LOCALAPPDATA"] = (dir / "local").string();
  std::filesystem::create_directories(user_file());  // a folder where the file should be
  auto written = set_app_language(ctx(), "en");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().rfind("Failed to write config: ", 0), 0u) << written.error();
}

TEST_F(ConfigTest, RegistryFailuresAreSilent) {
  registry.fail_writes = true;
  EXPECT_TRUE(save_config(ctx(), {"en", "standard"}).ok());
  EXPECT_EQ(load_config(ctx()).language, "en");
}

}  // namespace
}  // namespace veltara::settings
