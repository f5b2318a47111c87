/*
 * Checks how the backend program is looked up inside an application folder. The search tests build
 * a temporary folder tree, run find_backend on it and compare the executable, working directory
 * and layout, or the error text, together with the lines printed to the console. Their file names
 * come from backend_file_names, whose results the first test pins to literal strings, so the same
 * expectations hold on both platforms.
 */
#include "main/backend/locate.hpp"

#include <gtest/gtest.h>

#include "backend_test_support.hpp"
#include "main/backend/backend_files.hpp"

namespace veltara::backend {
namespace {

namespace fs = std::filesystem;

TEST(BackendFileNames, FollowTheEditionsBackendNameAndThePlatform) {
  editions::EditionManifest edition;
  edition.backend_name = "korvane_backend";
  const auto names = backend_file_names(edition);
#ifdef _WIN32
  EXPECT_EQ(names.target, "korvane_backend-x86_64-pc-windows-msvc.exe");
  EXPECT_EQ(names.plain, "korvane_backend.exe");
#else
  EXPECT_EQ(names.target, "korvane_backend-x86_64-unknown-linux-gnu");
  EXPECT_EQ(names.plain, "korvane_backend");
#endif
}

TEST(FindBackend, TakesTheFirstLayoutInSearchOrderAndSaysWhichOne) {
  const editions::EditionManifest edition;
  const auto names = backend_file_names(edition);
  const std::string target = names.target;
  const std::string plain = names.plain;
  struct Case {
    std::vector<std::string> files;
    std::string executable;  // relative to the application folder
    std::string working_dir;
    Layout layout;
    std::vector<std::string> lines;  // after the two opening lines; {exe} and {dir} filled in
  };
  // The rows before the last put the winner next to files that must lose, which pins the order:
  // binaries/backend before resources/binaries/backend before backend, and the application folder
  // before binaries. In the fourth row, target in the application folder beats both
  // binaries/target and plain. Within one folder target wins even if plain was written first. The
  // last row shows that plain is enough on its own.
  const Case cases[] = {
      {{"binaries/backend/" + target, "resources/binaries/backend/" + target, target},
       "binaries/backend/" + target,
       "binaries/backend",
       Layout::standalone,
       {"[FastAPI] Mode STANDALONE detecte: {dir}", "[FastAPI] Lancement backend: {exe}"}},
      // Folder order comes before target-or-plain.
      {{"resources/binaries/backend/" + plain, "backend/" + target},
       "resources/binaries/backend/" + plain,
       "resources/binaries/backend",
       Layout::standalone_legacy,
       {"[FastAPI] Mode STANDALONE (legacy) detecte: {dir}"}},
      {{"backend/" + plain, "backend/" + target},
       "backend/" + target,
       "backend",
       Layout::standalone,
       {"[FastAPI] Mode STANDALONE detecte: {dir}", "[FastAPI] Lancement backend: {exe}"}},
      {{"binaries/" + target, target, plain},
       target,
       "",
       Layout::onefile,
       {"[FastAPI] Mode ONEFILE detecte: {exe}"}},
      {{"binaries/" + plain, "binaries/" + target},
       "binaries/" + target,
       "",
       Layout::onefile,
       {"[FastAPI] Mode ONEFILE detecte: {exe}"}},
      {{"binaries/" + plain},
       "binaries/" + plain,
       "",
       Layout::onefile,
       {"[FastAPI] Mode ONEFILE detecte: {exe}"}},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps files of an earlier row from winning the search.
    fakes::TempDir dir;
    for (const auto& file : c.files) dir.write(file, "x");
    fakes::CapturedConsole console;
    auto found = find_backend(dir.path(), edition);
    ASSERT_TRUE(found.ok()) << c.executable << ": " << found.error();
    const fs::path exe = dir.path() / c.executable;
    // Joining an empty path would add a trailing separator, and the result would no longer compare
    // equal to the application folder.
    const fs::path folder = c.working_dir.empty() ? dir.path() : dir.path() / c.working_dir;
    EXPECT_EQ(found->executable, exe);
    EXPECT_EQ(found->working_dir, folder);
    EXPECT_EQ(found->layout, c.layout) << c.executable;
    std::vector<std::string> expected = {"[FastAPI] Repertoire application: " + dir.path().string(),
                                         "[FastAPI] Mode PRODUCTION (release build)"};
    for (std::string line : c.lines) {
      // The table spells paths with forward slashes, while the printed lines use the platform's
      // separator, hence make_preferred on a copy. The 5 is the length of both placeholders.
      if (auto at = line.find("{dir}"); at != std::string::npos) {
        line.replace(at, 5, fs::path(folder).make_preferred().string());
      }
      if (auto at = line.find("{exe}"); at != std::string::npos) {
        line.replace(at, 5, fs::path(exe).make_preferred().string());
      }
      expected.push_back(line);
    }
    EXPECT_EQ(console.out_lines(), expected);
  }
}

TEST(FindBackend, NothingFoundNamesTheApplicationFolder) {
  fakes::TempDir dir;
  // Both files are decoys: their folders exist, but neither file bears a backend name, so a folder
  // alone must not count as a find.
  dir.write("resources/backend.manifest.json", "{}");
  dir.write("backend/other-program", "x");
  fakes::CapturedConsole console;
  auto found = find_backend(dir.path(), editions::EditionManifest{});
  ASSERT_FALSE(found.ok());
  const std::string message =
      "Backend introuvable (ni standalone ni onefile) dans " + dir.path().string();
  EXPECT_EQ(found.error(), message);
  EXPECT_EQ(console.err_lines(), std::vector<std::string>{"[ERREUR] " + message});
}

TEST(FindBackend, AFolderIsNeverTheBackend) {
  fakes::TempDir dir;
  editions::EditionManifest empty_name;
  empty_name.backend_name = "";  // the application folder itself would be the plain name
  const auto names = backend_file_names(editions::EditionManifest{});
  // These folders sit exactly where a backend file would be accepted, so a search that tested for
  // mere existence would return one.
  fs::create_directories(dir.path() / "binaries" / "backend" / names.target);
  fs::create_directories(dir.path() / names.plain);
  fakes::CapturedConsole console;
  for (const auto& edition : {editions::EditionManifest{}, empty_name}) {
    auto found = find_backend(dir.path(), edition);
    // The path is streamed just when the assertion fails, which is when found holds a value.
    ASSERT_FALSE(found.ok()) << found->executable;
    EXPECT_EQ(found.error(),
              "Backend introuvable (ni standalone ni onefile) dans " + dir.path().string());
  }
}

}  // namespace
}  // namespace veltara::backend
