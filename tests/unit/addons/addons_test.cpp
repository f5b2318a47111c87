/*
 * Runs add-on discovery against throwaway folders and an in-memory environment, then follows its
 * result into module gating and the menu bar. The environment variables and the executable path
 * decide a root, subfolders of that root are scanned for addon.json, and the provided names feed
 * an AddonStore that Modules consults when the edition's own lists don't open a module. Discovery
 * reports on the console, so the tests also use captured output as evidence of whether a scan ran.
 * Each scan test has its temporary folder as the root, while the gating tests add one add-on to
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture.hpp"
#include "fake_platform.hpp"
#include "main/editions/addons.hpp"
#include "main/editions/edition.hpp"
#include "main/menu/menu.hpp"

namespace veltara::editions {
namespace {

namespace fs = std::filesystem;
using fakes::CapturedConsole;
using fakes::TempDir;

std::string provides(const std::string& module) {
  // The name goes in without JSON escaping, so it must hold no quote or backslash; "local" gives
  // {"provides":["local"]}.
  return R"({"provides":[")" + module + R"("]})";
}

// Where the add-on root is looked for. Every candidate place holds one add-on that provides a
// module named after the place.
class AddonRoot : public ::testing::Test {
 protected:
  AddonRoot() {
    tmp.write("local/Korvane/complements/a/addon.json", provides("local"));
    tmp.write("roaming/Korvane/complements/a/addon.json", provides("roaming"));
    tmp.write("exe/complements/a/addon.json", provides("exe"));
    tmp.write("cwd/complements/a/addon.json", provides("cwd"));
    tmp.write("custom/a/addon.json", provides("custom"));
    // A per-user folder that exists but has no Korvane/complements inside, for the case that falls
    // through to the executable side.
    fs::create_directories(tmp.path() / "bare");
    // This empty file plays two parts: it is the executable whose folder holds complements, and it
    // is the named "folder" that turns out to be a file.
    tmp.write("exe/veltara", "");
    // The current folder holds a valid add-on too, so a lookup that used it would return "cwd"
    // instead of nothing.
    env.cwd = tmp.path() / "cwd";
  }

  std::string at(const std::string& relative) const { return (tmp.path() / relative).string(); }

  TempDir tmp;
  fakes::FakeEnvironment env;
  CapturedConsole console;
};

TEST_F(AddonRoot, IsTheFirstPlaceThatApplies) {
  const struct {
    const char* name;
    std::map<std::string, std::string> vars;  // values relative to the temporary folder
    // When false, env.exe is left empty and the executable side drops out of the search.
    bool exe_known;
    std::vector<std::string> modules;
  } cases[] = {
      {"per-user folder first",
       {{"LOCALAPPDATA", "local"}, {"APPDATA", "roaming"}},
       true,
       {"local"}},
      {"roaming folder when the local one is unset", {{"APPDATA", "roaming"}}, true, {"roaming"}},
      {"executable side when the per-user folder has no add-ons",
       {{"LOCALAPPDATA", "bare"}, {"APPDATA", "roaming"}},
       true,
       {"exe"}},
      {"executable side when neither variable is set", {}, true, {"exe"}},
      {"never the current folder, when the executable is unknown", {}, false, {}},
      {"the named folder, whatever else exists",
       {{"VELTARA_ADDONS_DIR", "custom"}, {"LOCALAPPDATA", "local"}},
       true,
       {"custom"}},
      {"nothing when the named folder does not exist",
       {{"VELTARA_ADDONS_DIR", "missing"}, {"LOCALAPPDATA", "local"}},
       true,
       {}},
      {"nothing when the named folder is a file",
       {{"VELTARA_ADDONS_DIR", "exe/veltara"}, {"LOCALAPPDATA", "local"}},
       true,
       {}},
  };
  for (const auto& c : cases) {
    // The environment is shared by all cases, so a variable left from the previous one would
    // change which root wins.
    env.vars.clear();
    for (const auto& [name, value] : c.vars) env.vars[name] = at(value);
    env.exe = c.exe_known ? std::optional<fs::path>(tmp.path() / "exe" / "veltara") : std::nullopt;
    EXPECT_EQ(discover_addon_modules(env, "Korvane"), c.modules) << c.name;
  }
  // Checked once after the whole table: a named folder that is missing or is a file yields no
  // modules and no error line either.
  EXPECT_TRUE(console.err_lines().empty());
}

TEST_F(AddonRoot, AMissingNamedFolderWritesNothing) {
  // LOCALAPPDATA points at a place with a real add-on, so an empty result shows that naming a
  // folder rules out the other places even when it doesn't exist.
  env.vars = {{"VELTARA_ADDONS_DIR", at("missing")}, {"LOCALAPPDATA", at("local")}};
  EXPECT_FALSE(addon_root(env, "Korvane").has_value());
  EXPECT_TRUE(discover_addon_modules(env, "Korvane").empty());
  EXPECT_TRUE(console.out_lines().empty());
  EXPECT_TRUE(console.err_lines().empty());
}

class AddonScan : public ::testing::Test {
 protected:
  // Naming the temporary folder makes it the root itself, with no product or complements level
  // below it, so tests write add-ons directly as <name>/addon.json.
  AddonScan() { env.vars["VELTARA_ADDONS_DIR"] = tmp.path().string(); }

  // Error lines quote the manifest's full path, and this builds the same text for the expected
  // messages.
  std::string file(const std::string& addon) const {
    return (tmp.path() / addon / "addon.json").string();
  }

  TempDir tmp;
  fakes::FakeEnvironment env;
  CapturedConsole console;
};

// Only a and f contribute new names: a gives qel and beta, its second qel and the one in b are
// duplicates, and f keeps gamma while its number, null and object are dropped. The rest have the
// wrong JSON shape, no manifest, a manifest at the wrong depth, or a directory in the manifest's
// place. None of them counts as an error.
TEST_F(AddonScan, GathersProvidedModulesOnceInOrderAndSkipsWhatIsNotAnAddon) {
  tmp.write("a/addon.json", R"({"name":"A","provides":["qel","beta","qel"]})");
  tmp.write("b/addon.json", R"({"provides":["qel"]})");
  tmp.write("c/addon.json", R"(["qel2"])");
  tmp.write("d/addon.json", R"({"version":3})");
  tmp.write("e/addon.json", R"({"provides":"qel3"})");
  tmp.write("f/addon.json", R"({"provides":[1,"gamma",null,{"id":"x"}]})");
  tmp.write("g/addon.json", R"("just text")");
  tmp.write("addon.json", R"({"provides":["root_file"]})");
  tmp.write("h/readme.txt", "not an add-on");
  tmp.write("i/sub/addon.json", R"({"provides":["too_deep"]})");
  fs::create_directories(tmp.path() / "j" / "addon.json");

  const auto modules = discover_addon_modules(env, "Veltara");
  // Sorting a copy keeps the check independent of the order in which folders are visited, while
  // the original is still needed for the order check below.
  auto sorted = modules;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"beta", "gamma", "qel"}));
  // Inside one add-on the order of `provides` is kept.
  EXPECT_LT(std::find(modules.begin(), modules.end(), "qel"),
            std::find(modules.begin(), modules.end(), "beta"));

  // The expected line is built from the returned order, so it holds whatever order the folders
  // were visited in.
  std::string joined;
  for (const auto& m : modules) joined += (joined.empty() ? "" : ", ") + m;
  EXPECT_EQ(console.out_lines(),
            std::vector<std::string>{"[Complements] modules ouverts : " + joined});
  EXPECT_TRUE(console.err_lines().empty());
}

// Three kinds of bad manifest sit beside a good one: a trailing comma, a repeated key, and a byte
// that isn't valid UTF-8. The first two are reported as "invalide", the last as "illisible", and
// qel from the good one is still returned.
TEST_F(AddonScan, ABrokenAddonIsReportedAndTheOthersStillCount) {
  tmp.write("good/addon.json", R"({"provides":["qel"]})");
  tmp.write("broken/addon.json", R"({"provides":["plugins"],})");
  tmp.write("twice/addon.json", R"({"provides":["a"],"provides":["b"]})");
  tmp.write("latin1/addon.json", "{\"provides\":[\"caf\xE9\"]}");

  EXPECT_EQ(discover_addon_modules(env, "Veltara"), std::vector<std::string>{"qel"});
  auto err = console.err_lines();
  // After the common prefix the lines differ first in the folder name, so sorting gives broken,
  // latin1, twice and makes the indexes below stable.
  std::sort(err.begin(), err.end());
  // ASSERT stops the test here on a wrong count, before err[0] to err[2] are read.
  ASSERT_EQ(err.size(), 3u) << ::testing::PrintToString(err);
  // A match at position 0 means "starts with"; the detail after the prefix is left open, and the
  // next check only requires that there is some.
  EXPECT_EQ(err[0].rfind("[Complements] " + file("broken") + " invalide : ", 0), 0u) << err[0];
  EXPECT_GT(err[0].size(), ("[Complements] " + file("broken") + " invalide : ").size());
  EXPECT_EQ(err[1].rfind("[Complements] " + file("latin1") + " illisible : ", 0), 0u) << err[1];
  EXPECT_EQ(err[2].rfind("[Complements] " + file("twice") + " invalide : ", 0), 0u) << err[2];
  EXPECT_EQ(console.out_lines(), std::vector<std::string>{"[Complements] modules ouverts : qel"});
}

TEST_F(AddonScan, AnEmptyRootOrAddonsProvidingNothingWriteNothing) {
  EXPECT_TRUE(discover_addon_modules(env, "Veltara").empty());
  tmp.write("a/addon.json", R"({"provides":[]})");
  tmp.write("b/addon.json", R"({})");
  EXPECT_TRUE(discover_addon_modules(env, "Veltara").empty());
  EXPECT_TRUE(console.out_lines().empty());
  EXPECT_TRUE(console.err_lines().empty());
}

TEST_F(AddonScan, TheStoreDiscoversOnceForTheLifeOfTheProcess) {
  tmp.write("a/addon.json", provides("qel"));
  AddonStore store(env, "Veltara");
  EXPECT_TRUE(console.out_lines().empty()) << "nothing happens before the first use";
  EXPECT_EQ(store.modules(), std::vector<std::string>{"qel"});
  // The disk now says plugins and no longer qel, so a second scan would change both the answer and
  // the number of console lines.
  tmp.write("b/addon.json", provides("plugins"));
  fs::remove_all(tmp.path() / "a");
  EXPECT_EQ(store.modules(), std::vector<std::string>{"qel"});
  EXPECT_EQ(console.out_lines(), std::vector<std::string>{"[Complements] modules ouverts : qel"});
}

// The module test over the edition's lists and the add-ons, and the bar it gates.
class ModuleGating : public AddonScan {
 protected:
  // The base constructor has already made the temporary folder the root, so this add-on is found
  // by any store that scans.
  ModuleGating() { tmp.write("x/addon.json", R"({"provides":["plugins","extra"]})"); }

  // For `modules`, an absent list and an empty one differ: std::nullopt opens everything, while an
  // empty list opens nothing by itself and leaves the decision to the carried list and the
  // add-ons.
  static EditionManifest edition(std::optional<std::vector<std::string>> modules,
                                 std::optional<std::vector<std::string>> carried) {
    EditionManifest m;
    m.modules = std::move(modules);
    m.modules_embarques = std::move(carried);
    return m;
  }
};

TEST_F(ModuleGating, AddonsAreOnlyLookedForWhenTheEditionsListsDoNotDecide) {
  using List = std::vector<std::string>;
  const struct {
    const char* name;
    EditionManifest manifest;
    List tested;
    List open;
    // True as soon as one tested name is in neither list, even if it ends up closed, as qel does
    // in the "closed module" case.
    bool discovers;
  } cases[] = {
      {"no module list",
       edition(std::nullopt, List{}),
       {"qel", "anything", "extra"},
       {"qel", "anything", "extra"},
       false},
      {"edition module", edition(List{"qel"}, std::nullopt), {"qel"}, {"qel"}, false},
      {"carried module", edition(List{}, List{"qel"}), {"qel"}, {"qel"}, false},
      {"add-on module",
       edition(List{"qel"}, std::nullopt),
       {"qel", "extra", "plugins", "vantor"},
       {"qel", "extra", "plugins"},
       true},
      {"closed module", edition(List{}, std::nullopt), {"qel"}, {}, true},
      {"exact comparison",
       edition(List{"qel"}, List{"Plugins"}),
       {"QEL", "plugins"},
       {"plugins"},
       true},
  };
  for (const auto& c : cases) {
    // Captured output piles up across the cases, so each one is judged by the lines it added.
    const size_t lines_before = console.out_lines().size();
    // A store keeps its first result, so reusing one would hide the discovery of later cases.
    // Within a case it is shared: the add-on case looks up three names outside the edition's list
    // and still writes one line.
    AddonStore addons(env, "Veltara");
    const Modules modules(c.manifest, addons);
    List open;
    for (const auto& m : c.tested) {
      if (modules.is_open(m)) open.push_back(m);
    }
    EXPECT_EQ(open, c.open) << c.name;
    // Discovery writes its one line whenever it runs, since the root holds an add-on.
    EXPECT_EQ(console.out_lines().size() - lines_before, c.discovers ? 1u : 0u) << c.name;
  }
}

TEST_F(ModuleGating, DecidesTheConditionalSubmenusOfTheBar) {
  using List = std::vector<std::string>;
  const List unconditional = {"menu_file",      "menu_edit",       "menu_view",
                              "menu_tools",     "menu_automation", "menu_data",
                              "menu_standards", "menu_elements",   "menu_crm",
                              "menu_community", "menu_help"};
  const struct {
    const char* name;
    EditionManifest manifest;
    // The eleven unconditional submenus plus the open conditional ones. With an empty list that is
    // 11 + 1 for plugins, which the add-on opens; "vantor_basic" and "multi_user" add two more,
    // giving 14. The add-on's "extra" adds no submenu.
    size_t submenus;
    List present;
  } cases[] = {
      {"no module list", edition(std::nullopt, std::nullopt), 18, {"menu_qel", "menu_ovra"}},
      {"empty list", edition(List{}, std::nullopt), 12, {"menu_plugins"}},
      {"carried module", edition(List{}, List{"qel"}), 13, {"menu_qel", "menu_plugins"}},
      {"one ovra module",
       edition(List{"ovra_verify"}, std::nullopt),
       13,
       {"menu_ovra", "menu_plugins"}},
      {"listed modules",
       edition(List{"vantor_basic", "multi_user"}, std::nullopt),
       14,
       {"menu_vantor", "menu_user", "menu_plugins"}},
  };
  for (const auto& c : cases) {
    AddonStore addons(env, "Veltara");
    const Modules modules(c.manifest, addons);
    const auto bar = menu::build_menu_bar("fr", modules.test());
    List ids;
    for (const auto& node : bar) ids.push_back(node.id);
    // The loops below only prove presence; the count is what catches a submenu that should have
    // stayed closed.
    EXPECT_EQ(ids.size(), c.submenus) << c.name;
    for (const auto& id : c.present) {
      EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << c.name << ": " << id;
    }
    for (const auto& id : unconditional) {
      EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << c.name << ": " << id;
    }
  }
}

TEST_F(ModuleGating, WithAnEmptyListAndNoAddonsEveryModuleIsClosed) {
  // Without this the inherited add-on would open plugins and the bar would have twelve submenus.
  fs::remove_all(tmp.path() / "x");
  AddonStore addons(env, "Veltara");
  const Modules modules(edition(std::vector<std::string>{}, std::nullopt), addons);
  EXPECT_EQ(menu::build_menu_bar("en", modules.test()).size(), 11u);
  // The comparison is on text, so the keys must also come out in the order the modules were asked
  // for.
  EXPECT_EQ(menu::menu_conditions(modules.test(), {"qel", "plugins", "ovra_signing"}, {}).dump(),
            R"({"modules":{"qel":false,"plugins":false,"ovra_signing":false},"features":{}})");
}

}  // namespace
}  // namespace veltara::editions
