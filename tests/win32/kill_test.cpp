/*
 * Checks that processes can be ended by tree, by image name and by command line, and that the kill
 * goes no further than asked. The fixture copies the helper under a unique name; tests start
 * copies of it, hold a Watch on them and ask within a deadline which have ended, with bystanders
 * that must survive. The three kinds of kill run through the ordinary method and through its
 * direct variant. The system's own taskkill and wmic are tried separately, and a test skips when
 * the tool does not do its work on this machine.
 */
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/win32/process_table.hpp"
#include "platform/win32/processes.hpp"
#include "platform/win32/text.hpp"
#include "support.hpp"

namespace veltara::win32_tests {
namespace {

using namespace std::chrono_literals;
using platform::SpawnSpec;
using platform::win32::system_program;
using platform::win32::utf8;
using platform::win32::Win32Processes;

// Copies of the helper under a name of their own, so that a kill by name reaches only them.
class KillTest : public ::testing::Test {
 protected:
  // The extension is part of image_, because the kills are given the full file name.
  KillTest() : image_(unique_name("veltara-probe") + ".exe") {
    std::filesystem::copy_file(helper_program(), dir_.path() / image_);
  }

  // A sleeping copy (tied to our job), with a marker on its command line.
  std::unique_ptr<Watch> start(const std::string& marker) {
    SpawnSpec spec;
    spec.program = dir_.path() / image_;
    spec.args = {"sleep", marker};
    auto child = Win32Processes().spawn(spec);
    EXPECT_TRUE(child.ok()) << child.error();
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed start comes
    // back as null and the callers assert on it.
    if (!child) return nullptr;
    // Opened before the child object goes out of scope; from here on the test reaches the process
    // through the Watch.
    return std::make_unique<Watch>(static_cast<unsigned long>((*child)->pid()));
  }

  // "tree FILE": a copy with a sleeping grandchild; both watched.
  std::pair<std::unique_ptr<Watch>, std::unique_ptr<Watch>> start_tree(long* pid) {
    // A new name for each call: a test that starts two trees would otherwise read the grandchild's
    // id left by the first.
    const auto file = dir_.path() / unique_name("tree");
    SpawnSpec spec;
    spec.program = dir_.path() / image_;
    spec.args = {"tree", utf8(file.native())};
    auto child = Win32Processes().spawn(spec);
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child) return {};
    *pid = (*child)->pid();
    // The child writes this file after it has started the grandchild, so once the id is there both
    // can be watched.
    const auto grandchild = wait_for_file(file, 30s);
    EXPECT_TRUE(grandchild.has_value());
    if (!grandchild) return {};
    return {std::make_unique<Watch>(static_cast<unsigned long>(*pid)),
            std::make_unique<Watch>(std::stoul(*grandchild))};
  }

  // A program missing from the system folder gives -1, which the callers treat like a failed run.
  int run_system(const std::string& name, const std::vector<std::string>& args) {
    const auto program = system_program(name);
    if (!program) return -1;
    return Win32Processes().run_and_wait(*program, args);
  }

  TempDir dir_;
  const std::string image_;
};

TEST_F(KillTest, TreeKillsEndTheProcessAndItsDescendants) {
  // The second entry calls the snapshot-based fallback itself, so that it is exercised even where
  // the system's tool does the work for the first.
  const std::function<void(long)> kills[] = {
      [](long pid) { Win32Processes().kill_tree(pid); },
      [](long pid) { Win32Processes::kill_tree_directly(pid); }};
  for (const auto& kill : kills) {
    long pid = 0;
    const auto [child, grandchild] = start_tree(&pid);
    ASSERT_TRUE(child && grandchild);
    // The same image and the same parent as the tree's root, but outside the tree: a kill that
    // went by name or took in siblings would end it.
    const auto bystander = start("bystander");
    kill(pid);
    EXPECT_TRUE(child->ends_within(10s));
    EXPECT_TRUE(grandchild->ends_within(10s));
    // Asked after both members of the tree have ended, so a kill that was too wide has had time to
    // show.
    EXPECT_FALSE(bystander->ends_within(0ms));
    bystander->end();
    grandchild->end();
  }
}

TEST_F(KillTest, SystemTaskkillEndsATree) {
  ASSERT_TRUE(system_program("taskkill").has_value()) << "taskkill.exe is not in the system folder";
  long pid = 0;
  const auto [child, grandchild] = start_tree(&pid);
  ASSERT_TRUE(child && grandchild);
  const int status = run_system("taskkill", {"/PID", std::to_string(pid), "/T", "/F"});
  // Both answers are taken before the clean-up below, which would make them true in any case.
  const bool child_ended = child->ends_within(5s);
  const bool grandchild_ended = grandchild->ends_within(1s);
  grandchild->end();
  child->end();
  // Past this point the status is 0 and the grandchild has ended, which leaves the process itself
  // to check.
  if (status != 0 || !grandchild_ended) {
    GTEST_SKIP() << "the system's taskkill /PID " << pid << " /T /F exited with " << status
                 << (child_ended ? ", ended the process" : ", left the process")
                 << (grandchild_ended ? " and its child" : " and left its child")
                 << ": kill_tree falls back to the Toolhelp snapshot (checked above)";
  }
  EXPECT_TRUE(child_ended);
}

TEST_F(KillTest, ImageNameKillsEndEveryCopyAndNothingElse) {
  const std::function<void(const std::string&)> kills[] = {
      [](const std::string& image) { Win32Processes().kill_by_image_name(image); },
      [](const std::string& image) { Win32Processes::kill_by_image_name_directly(image); }};
  for (const auto& kill : kills) {
    const auto first = start("one");
    const auto second = start("two");
    ASSERT_TRUE(first && second);
    // The same program with the same role, under its own file name: what tells it from the copies
    // is the name.
    SpawnSpec other;
    other.program = helper_program();
    other.args = {"sleep"};
    auto bystander = Win32Processes().spawn(other);
    ASSERT_TRUE(bystander.ok());
    // The image name compares without case, as Windows file names do.
    std::string upper = image_;
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    kill(upper);
    EXPECT_TRUE(first->ends_within(10s));
    EXPECT_TRUE(second->ends_within(10s));
    EXPECT_EQ((*bystander)->exit_status(), std::nullopt);
    (void)(*bystander)->kill();
  }
}

TEST_F(KillTest, SystemTaskkillEndsByImageName) {
  const auto copy = start("taskkill");
  ASSERT_TRUE(copy);
  const int status = run_system("taskkill", {"/F", "/IM", image_});
  const bool ended = copy->ends_within(10s);
  copy->end();
  // Skips when the tool both reports failure and leaves the process. A status of 0 with a
  // survivor, or a failure status with the process gone, goes on to fail below.
  if (status != 0 && !ended) {
    GTEST_SKIP() << "the system's taskkill /F /IM exited with " << status
                 << " and left the process: kill_by_image_name falls back to the Toolhelp "
                    "snapshot (checked above)";
  }
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ended);
}

TEST_F(KillTest, CommandLineKillsEndOnlyTheMatchingCopies) {
  const std::function<void(const std::string&, const std::string&)> kills[] = {
      [](const std::string& image, const std::string& like) {
        Win32Processes().kill_by_command_line(image, like);
      },
      [](const std::string& image, const std::string& like) {
        Win32Processes::kill_by_command_line_directly(image, like);
      }};
  for (const auto& kill : kills) {
    const auto matching = start("marker-A");
    const auto other = start("marker-B");
    ASSERT_TRUE(matching && other);
    // The first % takes in the folder before the image name, the second a closing quote if there
    // is one. With no % at the end the marker must finish the command line. Case is ignored, so
    // MARKER-a matches marker-A but not marker-B.
    kill(image_, "%" + image_ + "% sleep MARKER-a");
    EXPECT_TRUE(matching->ends_within(10s));
    EXPECT_FALSE(other->ends_within(500ms));
    other->end();
  }
}

TEST_F(KillTest, SystemWmicDeletesByCommandLine) {
  const auto wmic = system_program("wmic");
  if (!wmic) GTEST_SKIP() << "no wmic.exe in the system folder (as on recent Windows)";
  const auto copy = start("wmic-marker");
  ASSERT_TRUE(copy);
  // The name clause is needed because wmic's own command line contains this query, marker
  // included, and would match the like clause by itself.
  const std::string query = "commandline like '%wmic-marker%' and name='" + image_ + "'";
  const int status = run_system("wmic", {"process", "where", query, "delete"});
  const bool ended = copy->ends_within(5s);
  copy->end();
  if (status != 0 || !ended) {
    GTEST_SKIP() << "the system's wmic process where \"...\" delete exited with " << status
                 << (ended ? "" : " and left the process")
                 << ": kill_by_command_line falls back to the Toolhelp snapshot (checked above)";
  }
}

TEST_F(KillTest, NameKillsNeverEndTheShellItself) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::string image = utf8(std::filesystem::path(std::wstring(self, n)).filename().native());
  // The three calls aim at the test process, the last by its id. Had one of them taken effect, the
  // run would have ended before SUCCEED; the pattern % fits whatever command line it has.
  Win32Processes::kill_by_image_name_directly(image);
  Win32Processes::kill_by_command_line_directly(image, "%");
  Win32Processes::kill_tree_directly(static_cast<long>(GetCurrentProcessId()));
  SUCCEED() << "still running";
}

TEST(Win32ProcessTable, CommandLinesOfOtherProcessesAreRead) {
  SpawnSpec spec;
  spec.program = helper_program();
  spec.args = {"sleep", "Données ✓"};
  auto child = Win32Processes().spawn(spec);
  ASSERT_TRUE(child.ok()) << child.error();
  const auto pid = static_cast<unsigned long>((*child)->pid());
  // Readable once the process has been set up: at once on Windows, a moment later under Wine.
  std::optional<std::string> line;
  // Up to 250 tries 20 ms apart, about 5 seconds, ending with the first line that can be read.
  for (int i = 0; i < 250 && !line; ++i) {
    line = platform::win32::command_line_of(pid);
    if (!line) Sleep(20);
  }
  // An empty optional compares unequal to a string, so a line that never became readable fails
  // here without being dereferenced.
  EXPECT_EQ(line, utf8(platform::win32::command_line(spec.program, spec.args)));
  EXPECT_TRUE(platform::win32::owned_by_current_user(pid));
  const auto table = platform::win32::snapshot_processes();
  const auto entry =
      std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.pid == pid; });
  ASSERT_NE(entry, table.end());
  EXPECT_EQ(entry->parent, GetCurrentProcessId());
  EXPECT_EQ(entry->image, "veltara-win32-helper.exe");
  (void)(*child)->kill();
}

}  // namespace
}  // namespace veltara::win32_tests
