#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "capture.hpp"
#include "fake_platform.hpp"
#include "fake_webshell.hpp"
#include "main/editions/edition.hpp"
#include "main/menu/menu.hpp"
#include "main/settings/config.hpp"

namespace veltara::menu {
namespace {

using fakes::FakeWebShell;

bool all_open(std::string_view) {
  return true;
}

// Titles of every item of a window's menu, by id.
void collect_titles(const platform::MenuModel& nodes, std::map<std::string, std::string>& titles) {
  for (const auto& node : nodes) {
    if (!node.id.empty()) titles[node.id] = node.label;
    collect_titles(node.children, titles);
  }
}

std::map<std::string, std::string> titles_of(const FakeWebShell& shell, const std::string& label) {
  std::map<std::string, std::string> titles;
  if (auto window = shell.window(label)) collect_titles(window->menu, titles);
  return titles;
}

TEST(MenuConditions, AnswersEachRequestedNameOnceInRequestOrder) {
  const std::set<std::string> open = {"qel", "plugins"};
  const auto test = [&](std::string_view m) { return open.contains(std::string(m)); };
  const struct {
    std::vector<std::string> modules, features;
    const char* expected;
  } cases[] = {
      {{}, {}, R"({"modules":{},"features":{}})"},
      {{"qel", "ovra_verify", "qel"},
       {"export", "beta", "export"},
       R"({"modules":{"qel":true,"ovra_verify":false},"features":{"export":true,"beta":true}})"},
      {{"zeta", "plugins", "alpha"},
       {},
       R"({"modules":{"zeta":false,"plugins":true,"alpha":false})"
       R"(,"features":{}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menu_conditions(test, c.modules, c.features).dump(), c.expected);
  }
}

class PanelChecks : public ::testing::Test {
 protected:
  PanelChecks() {
    for (const char* label : {"main", "panneau-1"}) {
      platform::WindowSpec desc;
      desc.label = label;
      EXPECT_TRUE(shell.create_window(desc).ok());
    }
    EXPECT_TRUE(shell.set_menu("main", build_menu_bar("fr", all_open)).ok());
  }

  FakeWebShell shell;
  fakes::CapturedConsole console;
};

TEST_F(PanelChecks, OpenPanelsGetACheckMarkAndTheOthersFourSpaces) {
  const auto before = titles_of(shell, "main");
  sync_panel_checks(shell, "main", "fr", {"view_panel_db", "not_a_panel", "view_panel_pick"});

  auto expected = before;
  expected["view_panel_files"] = "    Fichiers";
  expected["view_panel_journal"] = "    Journal";
  expected["view_panel_history"] = "    Historique des échantillons";
  expected["view_panel_db"] = "\xE2\x9C\x93  Explorateur de base";
  expected["view_panel_problems"] = "    Problèmes";
  expected["view_panel_inspector"] = "    Inspecteur du noyau";
  expected["view_panel_atelier"] = "    Atelier de plugin";
  EXPECT_EQ(titles_of(shell, "main"), expected);

  // A later call reflects the new set, not the previous titles.
  sync_panel_checks(shell, "main", "en", {"view_panel_files", "view_panel_atelier"});
  const auto now = titles_of(shell, "main");
  EXPECT_EQ(now.at("view_panel_files"), "\xE2\x9C\x93  Files");
  EXPECT_EQ(now.at("view_panel_db"), "    Database browser");
  EXPECT_EQ(now.at("view_panel_atelier"), "\xE2\x9C\x93  Plugin workshop");
}

TEST_F(PanelChecks, AWindowWithoutAMenuBarChangesNothing) {
  const auto main_before = titles_of(shell, "main");
  sync_panel_checks(shell, "panneau-1", "fr", {"view_panel_db"});
  sync_panel_checks(shell, "no-such-window", "fr", {"view_panel_db"});
  EXPECT_EQ(titles_of(shell, "main"), main_before);
  EXPECT_FALSE(shell.window("panneau-1")->has_menu);
  EXPECT_TRUE(console.err_lines().empty());
}

TEST_F(PanelChecks, FollowTheLanguageSavedNowWhileTheRestOfTheBarKeepsItsStartLanguage) {
  fakes::TempDir data;
  fakes::FakeEnvironment env;
  env.vars["LOCALAPPDATA"] = data.path().string();
  fakes::FakeRegistry registry;
  const editions::EditionManifest edition;
  const settings::ConfigContext config{env, registry, edition};
  ASSERT_TRUE(settings::save_config(config, {"fr", "standard"}).ok());

  sync_panel_checks(shell, "main", config, {"view_panel_journal"});
  EXPECT_EQ(titles_of(shell, "main").at("view_panel_journal"), "\xE2\x9C\x93  Journal");
  EXPECT_EQ(titles_of(shell, "main").at("view_panel_db"), "    Explorateur de base");

  ASSERT_TRUE(settings::set_app_language(config, "en").ok());
  sync_panel_checks(shell, "main", config, {"view_panel_journal"});
  const auto titles = titles_of(shell, "main");
  EXPECT_EQ(titles.at("view_panel_db"), "    Database browser");
  EXPECT_EQ(titles.at("view_panel_history"), "    Sample history");
  EXPECT_EQ(titles.at("view_panel_pick"), "Tous les panneaux...");
  EXPECT_EQ(titles.at("menu_view"), "Affichage");
}

}  // namespace
}  // namespace veltara::menu
