/*
 * Checks how child processes are started, captured, waited for and ended, by running the helper in
 * one of its roles and comparing what it wrote or returned. The helper function builds the spec
 * and output_of runs it with capture, which covers the tests of arguments, environment, folder and
 * console. The job tests need one process more: the helper acts as a parent with a sleeper of its
 * own, so that the parent's end can be watched from outside. The last test covers finding and
 * running system programs by name.
 */
#include <windows.h>
// windows.h first: shellapi.h uses its types.
#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "platform/win32/processes.hpp"
#include "platform/win32/text.hpp"
#include "support.hpp"

namespace veltara::win32_tests {
namespace {

using namespace std::chrono_literals;
using platform::SpawnSpec;
using platform::win32::utf8;
using platform::win32::wide;
using platform::win32::Win32Processes;

// Capture is on unless a test needs just the exit status or wants the child to write to the
// inherited handles.
SpawnSpec helper(std::vector<std::string> args, bool capture = true) {
  SpawnSpec spec;
  spec.program = helper_program();
  spec.args = std::move(args);
  spec.capture_output = capture;
  return spec;
}

// Runs the helper with its output captured; what it wrote on standard output.
std::string output_of(const SpawnSpec& spec) {
  auto child = Win32Processes().spawn(spec);
  EXPECT_TRUE(child.ok()) << child.error();
  if (!child) return {};
  auto captured = (*child)->wait_with_output();
  EXPECT_TRUE(captured.ok()) << captured.error();
  // A status other than 0 fails the test and shows what the child wrote on standard error; the
  // output is still returned to the caller.
  EXPECT_EQ(captured->status, 0) << captured->err;
  return captured->out;
}

TEST(Win32CommandLine, ArgumentsReachTheChildUnchanged) {
  // Chosen for the quoting rules: an empty argument or one with blanks needs quotes, and
  // backslashes are special only in front of a quote. The two backslashes and the quote in the
  // eighth argument are written as five backslashes and a quote. %PATH% must stay as it is, since
  // no command shell takes part.
  const std::vector<std::string> args = {
      "plain",         "",           "two words",           "tab\there",
      "quote\"inside", "trailing\\", "\\\\server\\share\\", "back\\\\\"quote",
      "Données ✓",     "%PATH%"};
  // As the system's own parser reads the command line...
  const std::wstring line = platform::win32::command_line(helper_program(), args);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
  // The program name is parsed by simpler rules than the arguments, without backslash escapes, so
  // it is compared separately.
  EXPECT_EQ(std::wstring(argv[0]), helper_program().wstring());
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(utf8(argv[i + 1]), args[i]) << i;
  // The array and its strings are one block from the system, released with LocalFree.
  LocalFree(argv);
  // ...and as a started child's C runtime does.
  std::vector<std::string> with_role = {"args"};
  // The role word goes first and the helper does not print it, so it is absent from the expected
  // text. The empty argument shows up as an empty line.
  with_role.insert(with_role.end(), args.begin(), args.end());
  std::string expected;
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(output_of(helper(with_role)), expected);
}

TEST(Win32Spawn, EnvironmentBlockAddsReplacesAndRemovesWithoutCase) {
  const ScopedEnv kept(L"VELTARA_KEPT", L"kept");
  const ScopedEnv replaced(L"VELTARA_REPLACED", L"old");
  const ScopedEnv removed(L"VELTARA_REMOVED", L"present");
  auto spec = helper({"env", "VELTARA_KEPT", "VELTARA_REPLACED", "VELTARA_REMOVED", "VELTARA_ADDED",
                      "VELTARA_LATER"});
  // The lower-case name must replace the inherited variable, not stand beside it, and of two
  // entries with the same name the later one wins.
  spec.added_env = {{"veltara_replaced", "new"},
                    {"VELTARA_ADDED", "Données ✓"},
                    {"VELTARA_LATER", "first"},
                    {"VELTARA_LATER", "second"}};
  spec.removed_env = {"Veltara_Removed"};
  EXPECT_EQ(output_of(spec),
            "VELTARA_KEPT=kept\nVELTARA_REPLACED=new\nVELTARA_REMOVED unset\n"
            "VELTARA_ADDED=Données ✓\nVELTARA_LATER=second\n");
}

TEST(Win32Spawn, InvalidEnvironmentEntriesAreRefused) {
  // An = would shift the border between name and value, an empty name cannot be looked up, a NUL
  // would end the entry early, and the byte FF is not valid UTF-8. The explicit length 3 keeps the
  // part after the NUL in the string.
  for (const auto& bad : {std::pair<std::string, std::string>{"A=B", "x"},
                          {"", "x"},
                          {"NUL", std::string("a\0b", 3)},
                          {"BAD", "\xff"}}) {
    auto spec = helper({"exit", "0"});
    spec.added_env = {bad};
    const auto child = Win32Processes().spawn(spec);
    EXPECT_FALSE(child.ok()) << bad.first;
  }
}

TEST(Win32Spawn, StartsInItsWorkingFolder) {
  const TempDir base;
  const auto folder = base.path() / L"Données ✓";
  std::filesystem::create_directory(folder);
  auto spec = helper({"cwd"});
  spec.working_dir = folder;
  EXPECT_EQ(output_of(spec), utf8(folder.native()));
}

TEST(Win32Spawn, MissingProgramIsAnErrorWithTheSystemsText) {
  auto spec = helper({});
  spec.program = helper_program().parent_path() / "no-such-program.exe";
  const auto child = Win32Processes().spawn(spec);
  ASSERT_FALSE(child.ok());
  // Error 2 is a missing file; a missing folder would be 3, which is why the path keeps the
  // helper's existing folder.
  EXPECT_THAT(child.error(), ::testing::HasSubstr("(os error 2)"));
}

TEST(Win32Spawn, CapturesBothStreamsLargerThanThePipes) {
  // The helper writes its whole standard output before its standard error. A parent that read the
  // error stream to the end first would wait for a child that is itself blocked on a full output
  // pipe.
  auto child = Win32Processes().spawn(helper({"write", "300000", "200000"}));
  ASSERT_TRUE(child.ok()) << child.error();
  const auto captured = (*child)->wait_with_output();
  ASSERT_TRUE(captured.ok()) << captured.error();
  EXPECT_EQ(captured->status, 0);
  EXPECT_EQ(captured->out, std::string(300000, 'o'));
  EXPECT_EQ(captured->err, std::string(200000, 'e'));
}

TEST(Win32Spawn, CaptureDoesNotWaitForGrandchildrenHoldingTheOutput) {
  auto child = Win32Processes().spawn(helper({"leave-sleeper"}));
  ASSERT_TRUE(child.ok()) << child.error();
  // Waiting on another thread turns a hang into a failed expectation after 60 seconds.
  auto done = std::async(std::launch::async, [&] { return (*child)->wait_with_output(); });
  const bool returned = done.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "wait_with_output waited for the grandchild";
  // The sleeper (tied to our job) ends in any case; end it now so that the wait returns.
  Win32Processes::kill_tree_directly((*child)->pid());
  const auto captured = done.get();
  ASSERT_TRUE(captured.ok());
  ASSERT_THAT(captured->out, ::testing::StartsWith("sleeper "));
  // The prefix "sleeper " is 8 characters long, so "sleeper 4321" leaves "4321".
  const Watch sleeper(std::stoul(captured->out.substr(8)));
  sleeper.end();
}

// Standard output and error of the shell itself, replaced by a pipe for one test.
class RedirectedStd {
 public:
  RedirectedStd() {
    // The pipe's handles are not inheritable, so the child can write to them only if spawn hands
    // it inheritable copies.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    // Asks for a buffer of 1 MiB: nobody reads until the child has ended, so its output has to
    // fit.
    CreatePipe(&read_, &write_, &sa, 1 << 20);
    saved_out_ = GetStdHandle(STD_OUTPUT_HANDLE);
    saved_err_ = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, write_);
    SetStdHandle(STD_ERROR_HANDLE, write_);
  }
  ~RedirectedStd() {
    restore();
    CloseHandle(read_);
  }
  // Gives the shell its streams back and returns what reached the pipe.
  std::string collect() {
    // Our write end must be closed before reading, since ReadFile reports the end of a pipe once
    // no write handle is left open.
    restore();
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    return text;
  }

 private:
  void restore() {
    // A null write_ marks the streams as already given back, so the destructor may follow collect
    // without closing the handle twice.
    if (write_ == nullptr) return;
    SetStdHandle(STD_OUTPUT_HANDLE, saved_out_);
    SetStdHandle(STD_ERROR_HANDLE, saved_err_);
    CloseHandle(write_);
    write_ = nullptr;
  }
  HANDLE read_ = nullptr, write_ = nullptr, saved_out_ = nullptr, saved_err_ = nullptr;
};

TEST(Win32Spawn, InheritsTheShellsStandardHandles) {
  RedirectedStd redirected;
  auto child = Win32Processes().spawn(helper({"write", "3", "2"}, false));
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ((*child)->wait(), 0);
  // Both streams reach the same pipe: the child's copies are closed with it, so reading ends.
  const std::string text = redirected.collect();
  // The order is fixed, because the helper writes the three bytes of output unbuffered before the
  // two on the error stream.
  EXPECT_EQ(text, "oooee");
}

TEST(Win32Spawn, NoWindowLeavesTheChildWithoutAConsoleWindow) {
  auto windowed = helper({"console"});
  windowed.no_window = false;
  const std::string with = output_of(windowed);
  // Leaves no_window at its default, which this test expects to be on.
  const std::string without = output_of(helper({"console"}));
  EXPECT_EQ(without, "no window");
  if (with == without) {
    GTEST_SKIP() << "Wine gives a console program started from a terminal no console window "
                    "either way: CREATE_NO_WINDOW cannot be told apart here";
  }
  EXPECT_EQ(with, "window");
}

TEST(Win32Child, ExitStatusWaitAndKill) {
  auto exited = Win32Processes().spawn(helper({"exit", "42"}, false));
  ASSERT_TRUE(exited.ok()) << exited.error();
  EXPECT_EQ((*exited)->wait(), 42);
  EXPECT_EQ((*exited)->exit_status(), 42);
  // Also after a wait, both the status and a kill must still give a regular answer.
  EXPECT_TRUE((*exited)->kill().ok());  // an ended child counts as killed

  auto sleeping = Win32Processes().spawn(helper({"sleep"}, false));
  ASSERT_TRUE(sleeping.ok()) << sleeping.error();
  EXPECT_GT((*sleeping)->pid(), 0);
  EXPECT_EQ((*sleeping)->exit_status(), std::nullopt);
  ASSERT_TRUE((*sleeping)->kill().ok());
  // A killed child reports 1 as its exit status.
  EXPECT_EQ((*sleeping)->wait(), 1);
  EXPECT_TRUE((*sleeping)->kill().ok());
}

// The job object: a tied child ends with the process that started it, however that ends.
// Each case runs the helper as a parent (outside any job of ours) that starts a sleeper.
struct JobCase {
  const char* name;
  bool tied;
  bool parent_killed;  // ended by TerminateProcess rather than returning
  bool sleeper_ends;
  // gtest finds this by argument lookup and prints the case's name in messages instead of its raw
  // bytes.
  friend void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }
};

class Win32Job : public ::testing::TestWithParam<JobCase> {};

TEST_P(Win32Job, TiedChildrenEndWithTheirParent) {
  const auto& c = GetParam();
  const TempDir dir;
  const auto file = dir.path() / "pid";
  auto spec = helper({c.tied ? "tied-parent" : "detached-parent", utf8(file.native()),
                      c.parent_killed ? "stay" : "exit"},
                     false);
  // Keeps the parent out of this process's job, so that the sleeper's fate depends on the parent's
  // job alone.
  spec.detached = true;
  auto parent = Win32Processes().spawn(spec);
  ASSERT_TRUE(parent.ok()) << parent.error();
  const auto published = wait_for_file(file, 30s);
  ASSERT_TRUE(published.has_value());
  ASSERT_THAT(*published, ::testing::Not(::testing::StartsWith("error"))) << *published;
  // Taken while the parent is still held back, so a tied sleeper cannot have ended with it before
  // the Watch exists.
  const Watch sleeper(std::stoul(*published));
  ASSERT_TRUE(sleeper.valid());
  EXPECT_FALSE(sleeper.ends_within(0ms));
  if (c.parent_killed) {
    ASSERT_TRUE((*parent)->kill().ok());
  } else {
    // The parent polls for this file and returns once it appears, which is why the file is written
    // after the sleeper has been seen running.
    std::ofstream(std::filesystem::path(file.native() + L".go")).put('\n');
  }
  (*parent)->wait();
  // A sleeper that must end has up to 10 seconds and usually needs far less. One that must survive
  // is watched for the full 2 seconds.
  EXPECT_EQ(sleeper.ends_within(c.sleeper_ends ? 10s : 2s), c.sleeper_ends);
  // A detached sleeper is tied to no job here and would otherwise run until its own two minutes
  // are over.
  sleeper.end();
}

INSTANTIATE_TEST_SUITE_P(Win32, Win32Job,
                         ::testing::Values(JobCase{"ParentReturns", true, false, true},
                                           JobCase{"ParentKilled", true, true, true},
                                           JobCase{"DetachedOutlivesParent", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Win32RunAndWait, RunsSystemProgramsByNameAndReportsTheirStatus) {
  Win32Processes processes;
  // The name is accepted with or without its extension, and the child's own status comes back. A
  // program that cannot be found gives -1 instead.
  EXPECT_EQ(processes.run_and_wait("cmd", {"/c", "exit", "7"}), 7);
  EXPECT_EQ(processes.run_and_wait("cmd.exe", {"/c", "exit", "0"}), 0);
  EXPECT_EQ(processes.run_and_wait(helper_program(), {"exit", "5"}), 5);
  EXPECT_EQ(processes.run_and_wait("veltara-no-such-program", {}), -1);
  EXPECT_TRUE(platform::win32::system_program("taskkill").has_value());
  EXPECT_EQ(platform::win32::system_program("veltara-no-such-program"), std::nullopt);
}

}  // namespace
}  // namespace veltara::win32_tests
