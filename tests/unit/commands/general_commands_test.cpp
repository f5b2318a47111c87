/*
 * Exercises the file, cache and relaunch commands by calling their functions directly, without a
 * dispatcher. File and cache tests work on real temporary folders, while the environment, process
 * launcher and exit function are replaced, so a test neither clears a real cache nor ends its own
 * process. Results are checked together with their side effects: console lines, files left on disk
 * and recorded launches.
 */
#include "main/commands/general_commands.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"
#include "fake_platform.hpp"
#include "fake_processes.hpp"

namespace veltara::bridge {
namespace {

using fakes::CapturedConsole;

TEST(FileCommands, ReadReturnsTheTextAndLogsItsSize) {
  fakes::TempDir dir;
  // Five letters but six bytes, since é takes two in UTF-8; the log reports bytes.
  const auto path = dir.write("notes.txt", "héllo").string();
  CapturedConsole console;
  auto text = read_text_file(path);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "héllo");
  EXPECT_EQ(console.out(), "[Command] read_text_file: " + path + "\n  ✅ File read: 6 bytes\n");

  const auto empty = dir.write("empty.txt", "").string();
  // An empty file is a success with empty text, not an error.
  EXPECT_EQ(*read_text_file(empty), "");
}

TEST(FileCommands, ReadFailsOnMissingFilesFoldersAndInvalidUtf8) {
  fakes::TempDir dir;
  // Three ways to fail: no file, a folder, and a lone E9 byte, which is é in Latin-1 but not valid
  // UTF-8.
  for (const auto& path : {(dir / "missing.txt").string(), dir.path().string(),
                           dir.write("latin1.txt", "caf\xe9").string()}) {
    CapturedConsole console;
    auto text = read_text_file(path);
    ASSERT_FALSE(text.ok()) << path;
    // Only the prefix is compared; what follows depends on the cause.
    EXPECT_EQ(text.error().rfind("Failed to read file: ", 0), 0u) << text.error();
    EXPECT_NE(console.out().find("  ❌ Error reading file: "), std::string::npos);
  }
}

TEST(FileCommands, WriteReplacesTheFileWithoutCreatingFolders) {
  fakes::TempDir dir;
  const auto path = dir.write("out.txt", "old content").string();
  CapturedConsole console;
  ASSERT_TRUE(write_text_file(path, "new").ok());
  EXPECT_EQ(fakes::read_file(path), "new");
  EXPECT_EQ(console.out(),
            "[Command] write_text_file: " + path + " (3 bytes)\n  ✅ File written successfully\n");
  // Empty text is a valid write and empties the file.
  ASSERT_TRUE(write_text_file(path, "").ok());
  EXPECT_EQ(fakes::read_file(path), "");

  auto failed = write_text_file((dir / "no/such/folder.txt").string(), "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Failed to write file: ", 0), 0u);
  // Checks the topmost missing folder, so a partly created path would be noticed too.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// Points LOCALAPPDATA at a temporary folder; with the default edition manifest the cache is then
// Veltara/cache inside it.
class ClearCache : public ::testing::Test {
 protected:
  void SetUp() override { env.vars["LOCALAPPDATA"] = dir.path().string(); }
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  editions::EditionManifest edition;
};

TEST_F(ClearCache, CountsOnlyTheFolderOwnFilesAndLeavesItEmpty) {
  dir.write("Veltara/cache/a.bin", std::string(10, 'a'));
  dir.write("Veltara/cache/b.bin", std::string(20, 'b'));
  dir.write("Veltara/cache/sub/c.bin", std::string(1000, 'c'));
  auto freed = clear_local_cache(env, edition);
  ASSERT_TRUE(freed.ok()) << freed.error();
  // 10 + 20 bytes. The 1,000 bytes in sub are deleted as well but not counted.
  EXPECT_EQ(*freed, 30u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Veltara/cache"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Veltara/cache"));
}

TEST_F(ClearCache, AMissingFolderGivesZeroAndCreatesNothing) {
  EXPECT_EQ(*clear_local_cache(env, edition), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "Veltara"));
  // Without the variable there is no path to look at, which is an error, unlike a cache folder
  // that doesn't exist yet.
  env.vars.clear();
  EXPECT_EQ(clear_local_cache(env, edition).error(), "LOCALAPPDATA introuvable");
}

TEST_F(ClearCache, NeverFollowsSymbolicLinksOutOfTheCache) {
  fakes::TempDir outside;
  outside.write("precious.txt", "keep me");
  outside.write("inner/also.txt", "keep me too");
  dir.write("Veltara/cache/own.bin", "12345");
  std::filesystem::create_symlink(outside / "precious.txt", dir / "Veltara/cache/file-link");
  std::filesystem::create_directory_symlink(outside / "inner", dir / "Veltara/cache/dir-link");
  // Just the five bytes of own.bin: links are removed without adding the size of what they point
  // to.
  EXPECT_EQ(*clear_local_cache(env, edition), 5u);
  EXPECT_EQ(fakes::read_file(outside / "precious.txt"), "keep me");
  EXPECT_EQ(fakes::read_file(outside / "inner/also.txt"), "keep me too");

  // The cache folder itself replaced by a link to somewhere else.
  std::filesystem::remove_all(dir / "Veltara/cache");
  std::filesystem::create_directory_symlink(outside.path(), dir / "Veltara/cache");
  // Nothing is counted or deleted through the link; the link itself gives way to a real, empty
  // folder.
  EXPECT_EQ(*clear_local_cache(env, edition), 0u);
  EXPECT_EQ(fakes::read_file(outside / "precious.txt"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "Veltara/cache"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Veltara/cache"));
}

TEST(Relaunch, StartsTheRecordedExecutableDetachedThenEnds) {
  testing::RecordingProcesses processes;
  processes.spawn_error = "recorded only";
  std::vector<int> exits;
  CapturedConsole console;
  // The exit function is passed in, so the test records the status instead of ending. Status 0 is
  // expected even though spawn_error is set.
  relaunch_app(processes, std::filesystem::path("/opt/veltara/veltara"), {"--flag"},
               [&](int s) { exits.push_back(s); });
  ASSERT_EQ(processes.spawned.size(), 1u);
  EXPECT_EQ(processes.spawned[0].program, "/opt/veltara/veltara");
  EXPECT_EQ(processes.spawned[0].args, std::vector<std::string>{"--flag"});
  EXPECT_TRUE(processes.spawned[0].detached);
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(console.out(), "[Command] relaunch_app\n");

  // With no recorded executable nothing is launched, so the count stays at 1, but the application
  // still ends.
  relaunch_app(processes, std::nullopt, {}, [&](int s) { exits.push_back(s); });
  EXPECT_EQ(processes.spawned.size(), 1u);
  EXPECT_EQ(exits, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace veltara::bridge
