/*
 * Checks how the menu reports module conditions as JSON, and how the check marks of the panel
 * items are kept in step with the panels that are open. The fixture gives one window a full French
 * bar and leaves the other without one. Each test calls sync_panel_checks with a list of open ids,
 * then reads the window's menu back from the fake shell as flat maps of titles and checks, so that
 * untouched entries are compared as well as changed ones.
 */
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

// Opens every module, so the fixture's bar holds all the conditional submenus.
bool all_open(std::string_view) {
  return true;
}

// Titles of every item of a window's menu, by id.
void collect_titles(const platform::MenuModel& nodes, std::map<std::string, std::string>& titles) {
  for (const auto& node : nodes) {
    // Nodes without an id are skipped, as they would all share the empty key and overwrite one
    // another.
    if (!node.id.empty()) titles[node.id] = node.label;
    collect_titles(node.children, titles);
  }
}

std::map<std::string, std::string> titles_of(const FakeWebShell& shell, const std::string& label) {
  std::map<std::string, std::string> titles;
  // An unknown window gives an empty map, the same result as a window without a menu.
  if (auto window = shell.window(label)) collect_titles(window->menu, titles);
  return titles;
}

// The checkable items of a window's menu: id -> checked.
void collect_checks(const platform::MenuModel& nodes, std::map<std::string, bool>& checks) {
  for (const auto& node : nodes) {
    // Only checkable items are entered, so the size of the map also shows that no other item has
    // become checkable.
    if (node.checkable) checks[node.id] = node.checked;
    collect_checks(node.children, checks);
  }
}

std::map<std::string, bool> checks_of(const FakeWebShell& shell, const std::string& label) {
  std::map<std::string, bool> checks;
  if (auto window = shell.window(label)) collect_checks(window->menu, checks);
  return checks;
}

// A repeated name keeps its first place and appears once: "qel", "ovra_verify", "qel" gives two
// members. Modules are answered by the test function, while each requested feature reads true,
// even though the function knows none of them.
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
    // Compared as dumped text, because comparing parsed objects could hide a change in member
    // order.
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
    // Only "main" gets a bar. The window "panneau-1" stays without one for the test that needs it.
    EXPECT_TRUE(shell.set_menu("main", build_menu_bar("fr", all_open)).ok());
  }

  FakeWebShell shell;
  fakes::CapturedConsole console;
};

TEST_F(PanelChecks, OpenPanelsAreCheckedAndTheOthersUnchecked) {
  const auto titles_before = titles_of(shell, "main");
  const std::map<std::string, bool> none_open = {
      {"view_panel_files", false},    {"view_panel_journal", false},
      {"view_panel_history", false},  {"view_panel_db", false},
      {"view_panel_problems", false}, {"view_panel_inspector", false},
      {"view_panel_atelier", false},
  };
  EXPECT_EQ(checks_of(shell, "main"), none_open) << "the seven panel items, none checked yet";

  // Of these three ids only the first has an effect: "not_a_panel" is not in the menu, and
  // view_panel_pick is there but is not checkable. Neither adds an entry to the checks.
  sync_panel_checks(shell, "main", "fr", {"view_panel_db", "not_a_panel", "view_panel_pick"});
  auto expected = none_open;
  expected["view_panel_db"] = true;
  EXPECT_EQ(checks_of(shell, "main"), expected);
  EXPECT_EQ(titles_of(shell, "main"), titles_before) << "the titles stay the plain labels";

  // A later call reflects the new set, not the previous state, and titles in its language.
  sync_panel_checks(shell, "main", "en", {"view_panel_files", "view_panel_atelier"});
  // Starts again from the all-unchecked map, so view_panel_db, checked by the call before, must be
  // unchecked now.
  expected = none_open;
  expected["view_panel_files"] = true;
  expected["view_panel_atelier"] = true;
  EXPECT_EQ(checks_of(shell, "main"), expected);
  const auto now = titles_of(shell, "main");
  // The checked items and the unchecked view_panel_db alike take the English title.
  EXPECT_EQ(now.at("view_panel_files"), "Files");
  EXPECT_EQ(now.at("view_panel_db"), "Database browser");
  EXPECT_EQ(now.at("view_panel_atelier"), "Plugin workshop");
}

// Neither a window without a bar nor an unknown window gets a menu, touches the bar of "main" or
// writes an error.
TEST_F(PanelChecks, AWindowWithoutAMenuBarChangesNothing) {
  const auto main_before = titles_of(shell, "main");
  const auto checks_before = checks_of(shell, "main");
  sync_panel_checks(shell, "panneau-1", "fr", {"view_panel_db"});
  sync_panel_checks(shell, "no-such-window", "fr", {"view_panel_db"});
  EXPECT_EQ(titles_of(shell, "main"), main_before);
  EXPECT_EQ(checks_of(shell, "main"), checks_before);
  EXPECT_FALSE(shell.window("panneau-1")->has_menu);
  EXPECT_TRUE(console.err_lines().empty());
}

// Passes the configuration in place of a language, so the language is looked up at each call.
TEST_F(PanelChecks, FollowTheLanguageSavedNowWhileTheRestOfTheBarKeepsItsStartLanguage) {
  fakes::TempDir data;
  fakes::FakeEnvironment env;
  // Points the fake environment at a temporary directory, which keeps the test's settings apart
  // from those of the machine's user.
  env.vars["LOCALAPPDATA"] = data.path().string();
  fakes::FakeRegistry registry;
  const editions::EditionManifest edition;
  const settings::ConfigContext config{env, registry, edition};
  ASSERT_TRUE(settings::save_config(config, {"fr", "standard"}).ok());

  sync_panel_checks(shell, "main", config, {"view_panel_journal"});
  EXPECT_EQ(titles_of(shell, "main").at("view_panel_journal"), "Journal");
  EXPECT_EQ(titles_of(shell, "main").at("view_panel_db"), "Explorateur de base");
  EXPECT_TRUE(checks_of(shell, "main").at("view_panel_journal"));
  EXPECT_FALSE(checks_of(shell, "main").at("view_panel_db"));

  // The saved language changes while the bar stays as it was built, so the next call has to pick
  // up "en" by itself.
  ASSERT_TRUE(settings::set_app_language(config, "en").ok());
  sync_panel_checks(shell, "main", config, {"view_panel_journal"});
  const auto titles = titles_of(shell, "main");
  EXPECT_EQ(titles.at("view_panel_db"), "Database browser");
  EXPECT_EQ(titles.at("view_panel_history"), "Sample history");
  EXPECT_TRUE(checks_of(shell, "main").at("view_panel_journal"));
  // Entries that are not checkable are not retitled: the picker and the submenu title keep the
  // French text from when the bar was built.
  EXPECT_EQ(titles.at("view_panel_pick"), "Tous les panneaux...");
  EXPECT_EQ(titles.at("menu_view"), "Affichage");
}

}  // namespace
}  // namespace veltara::menu
