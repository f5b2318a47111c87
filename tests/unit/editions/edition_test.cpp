#include "main/editions/edition.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "capture.hpp"
#include "fake_platform.hpp"

namespace veltara::editions {
namespace {

using fakes::CapturedConsole;

TEST(EditionManifestParsing, AMinimalFileTakesThePerFieldDefaults) {
  auto m = parse_manifest(R"({"id":"korvane","display_name":"Korvane"})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->id, "korvane");
  EXPECT_EQ(m->display_name, "Korvane");
  EXPECT_EQ(m->short_name, "");
  EXPECT_EQ(m->family, "");
  EXPECT_EQ(m->backend_name, "veltara_backend");
  EXPECT_EQ(m->appdata_subdir, "Veltara");
  EXPECT_EQ(m->install_dir, "Veltara");
  EXPECT_EQ(m->hkcu_key, "Software\\Veltara");
  EXPECT_FALSE(m->modules.has_value());
  EXPECT_FALSE(m->modules_embarques.has_value());
}

TEST(EditionManifestParsing, ReadsEveryFieldAndIgnoresUnknownKeys) {
  auto m = parse_manifest(R"({"id":"trenhal","display_name":"Trenhal","short_name":"T",
    "backend_name":"trenhal_backend","appdata_subdir":"Trenhal","hkcu_key":"Software\\Trenhal",
    "install_dir":"Trenhal","family":"vertical","modules":["qel","gis"],
    "modules_embarques":null,"colour":"#fff"})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->hkcu_key, "Software\\Trenhal");
  EXPECT_EQ(m->backend_name, "trenhal_backend");
  EXPECT_EQ(m->modules, (std::vector<std::string>{"qel", "gis"}));
  EXPECT_FALSE(m->modules_embarques.has_value());
  auto empty = parse_manifest(R"({"id":"a","display_name":"A","modules":[]})");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->modules.has_value());
  EXPECT_TRUE(empty->modules->empty());
}

TEST(EditionManifestParsing, RejectsWholeFilesThatAreNotExactlyValid) {
  const char* cases[] = {
      R"({"display_name":"Korvane","family":"vertical"})",     // no id
      R"({"id":"korvane"})",                                   // no display_name
      R"({"id":"a","id":"b","display_name":"A"})",             // duplicate key
      R"({"id":"a","display_name":"A"} x)",                    // trailing content
      R"({"id":"a","display_name":"A"}{})",                    // second document
      "\xEF\xBB\xBF{\"id\":\"a\",\"display_name\":\"A\"}",     // byte-order mark
      R"({"id":7,"display_name":"A"})",                        // wrong type
      R"({"id":"a","display_name":"A","modules":"qel"})",      // list expected
      R"({"id":"a","display_name":"A","modules":["qel",3]})",  // strings expected
      R"({"id":"a","display_name":"A","family":null})",        // null string
      R"(["id","a"])",                                         // not an object
      R"({"id":"a","display_name":"A",})",                     // malformed
      R"({"id":"a","display_name":"A","x":{"k":1,"k":2}})",    // nested duplicate
  };
  for (const char* text : cases) EXPECT_FALSE(parse_manifest(text).ok()) << text;
}

class ManifestLoading : public ::testing::Test {
 protected:
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  void SetUp() override { env.exe = dir / "veltara"; }
};

TEST_F(ManifestLoading, AMissingFileGivesTheBuiltInManifestAndSaysSo) {
  CapturedConsole console;
  EXPECT_EQ(load_manifest(env), default_manifest());
  EXPECT_EQ(console.err(),
            "[Edition] edition_manifest.json introuvable, fallback sur Veltara par defaut\n");
  EXPECT_EQ(console.out(), "");
}

TEST_F(ManifestLoading, AnUnknownExecutableFolderGivesTheBuiltInManifest) {
  env.exe.reset();
  CapturedConsole console;
  EXPECT_EQ(load_manifest(env), default_manifest());
  EXPECT_NE(console.err().find("introuvable"), std::string::npos);
}

TEST_F(ManifestLoading, ReportsTheLoadedEditionOnStandardOutput) {
  dir.write("edition_manifest.json",
            R"({"id":"fluvesk","display_name":"Fluvesk","modules":["a","b","c"]})");
  CapturedConsole console;
  EXPECT_EQ(load_manifest(env).id, "fluvesk");
  EXPECT_EQ(console.out(), "[Edition] Profil charge : Fluvesk (fluvesk), 3 modules\n");

  dir.write("edition_manifest.json", R"({"id":"fluvesk","display_name":"Fluvesk"})");
  CapturedConsole again;
  load_manifest(env);
  EXPECT_EQ(again.out(),
            "[Edition] Profil charge : Fluvesk (fluvesk), sans liste de modules, menu natif non "
            "filtre\n");
}

TEST_F(ManifestLoading, AnInvalidFileFallsBackWholeWithTheParserMessage) {
  dir.write("edition_manifest.json", R"({"display_name":"Garrant","backend_name":"g"})");
  CapturedConsole console;
  EXPECT_EQ(load_manifest(env), default_manifest());
  EXPECT_EQ(console.err().rfind("[Edition] Parsing JSON echoue : ", 0), 0u) << console.err();
  EXPECT_NE(console.err().find(", fallback Veltara\n"), std::string::npos);
}

TEST_F(ManifestLoading, UnreadableOrNonUtf8FilesAreReportedAsReadFailures) {
  const auto path = dir.write("edition_manifest.json", "{\"id\":\"a\xff\",\"display_name\":\"A\"}");
  CapturedConsole console;
  EXPECT_EQ(load_manifest(env), default_manifest());
  EXPECT_EQ(console.err().rfind("[Edition] Lecture " + path.string() + " impossible : ", 0), 0u)
      << console.err();

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a folder where the file should be
  CapturedConsole folder;
  EXPECT_EQ(load_manifest(env), default_manifest());
  EXPECT_NE(folder.err().find("impossible"), std::string::npos) << folder.err();
}

TEST_F(ManifestLoading, TheStoreLoadsOnceEvenWhenThreadsRace) {
  dir.write("edition_manifest.json", R"({"id":"dalmiro","display_name":"Dalmiro"})");
  CapturedConsole console;
  EditionStore store(env);
  std::vector<std::thread> threads;
  std::vector<const EditionManifest*> seen(8);
  threads.reserve(seen.size());
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &store.get(); });
  for (auto& t : threads) t.join();
  for (auto* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(seen[0]->id, "dalmiro");
  EXPECT_EQ(console.out_lines().size(), 1u);
}

TEST(EditionCommands, TheCatalogueMarksOnlyTheRunningEdition) {
  EditionManifest m;
  m.id = "korvane";
  const auto list = list_known_editions(m);
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(to_json(list[1]).dump(),
            R"({"id":"veltara_lite","display_name":"Veltara Lite","family":"free",)"
            R"("accent_color_hex":"#3B6BC7","is_current":false})");
  for (const auto& e : list) EXPECT_EQ(e.is_current, e.id == "korvane") << e.id;

  m.id = "Korvane";  // exact comparison
  for (const auto& e : list_known_editions(m)) EXPECT_FALSE(e.is_current);
}

TEST(EditionCommands, CurrentEditionAlwaysReportsTheGeneralistAccent) {
  EditionManifest m;
  m.id = "veltara_lite";
  m.display_name = "Veltara Lite";
  m.family = "free";
  EXPECT_EQ(to_json(current_edition_info(m)).dump(),
            R"({"id":"veltara_lite","display_name":"Veltara Lite","family":"free",)"
            R"("accent_color_hex":"#0F3474","is_current":true})");
  EXPECT_EQ(switch_edition("korvane").error(), "switch_edition non disponible en mode release");
  EXPECT_FALSE(is_dev_mode());
}

}  // namespace
}  // namespace veltara::editions
