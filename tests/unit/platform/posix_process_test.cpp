/*
 * These tests run PosixProcesses against real processes, mostly copies of the test program playing
 * a role. A test starts a helper, waits for its report so that it is known to be running, applies
 * one of the kill or wait calls, and then checks both the processes that must end and those that
 * must stay. Helpers wait forever, so each test ends its own survivors. Because the test process
 * adopts orphans, it can also reap descendants whose parents were killed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "capture.hpp"
#include "platform/posix/process.hpp"
#include "posix_process_roles.hpp"

namespace veltara::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SpawnSpec;
using platform::posix::PosixProcesses;

// stol throws on a word that is not a number, so a malformed report fails the test rather than
// yielding a wrong pid.
pid_t to_pid(const std::string& word) {
  return static_cast<pid_t>(std::stol(word));
}

class PosixProcessesTest : public ::testing::Test {
 protected:
  // Descendants that lose their parent become children of this process, which is what allows reap
  // to collect them. It has to happen before the first helper starts.
  static void SetUpTestSuite() { adopt_orphans(); }

  // Starts a helper under `name` in `role`; returns the handle.
  std::unique_ptr<platform::ChildProcess> start(
      const std::string& name, const std::string& role, std::vector<std::string> args = {},
      std::vector<std::pair<std::string, std::string>> extra_env = {}) {
    SpawnSpec desc;
    desc.program = helper_program(dir.path(), name);
    desc.args = std::move(args);
    desc.added_env = role_env(role, reports.path());
    // The extra variables come after the role and the report path, which every helper started here
    // needs.
    desc.added_env.insert(desc.added_env.end(), extra_env.begin(), extra_env.end());
    auto child = processes.spawn(desc);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    return child.ok() ? std::move(*child) : nullptr;
  }

  // The pids of the next report (after its role word).
  std::vector<pid_t> reported() {
    // Besides supplying pids, this is the tests' way to wait until a helper has started its role.
    // A kill sent earlier could reach a process that does not carry its final name or arguments
    // yet.
    const auto words = reports.next();
    EXPECT_FALSE(words.empty()) << "no report from the helper";
    std::vector<pid_t> pids;
    for (size_t i = 1; i < words.size(); ++i) pids.push_back(to_pid(words[i]));
    return pids;
  }

  fakes::TempDir dir;
  // Declared after `dir` because the FIFO lives in that folder; the members are built in this
  // order and destroyed in reverse.
  HelperReports reports{dir.path()};
  PosixProcesses processes;
};

TEST_F(PosixProcessesTest, ChildGetsTheParentsEnvironmentPlusTheAddedVariablesAndItsFolder) {
  // NOLINTBEGIN(concurrency-mt-unsafe): the variables this test is about; nothing else reads them
  ::setenv("VELTARA_TEST_KEPT", "kept", 1);
  ::setenv("VELTARA_TEST_REPLACED", "old", 1);
  const fs::path out = dir.path() / "env.txt";
  const fs::path work = dir.path() / "work dir";
  fs::create_directories(work);

  SpawnSpec desc;
  desc.program = helper_program(dir.path(), "envhelper");
  desc.added_env = {{"VELTARA_TEST_ROLE", "env"},
                    {"VELTARA_TEST_REPORT", out.string()},
                    {"VELTARA_TEST_REPLACED", "new"},
                    {"VELTARA_TEST_ADDED", "a=b c"}};
  // The space in the folder name shows that the path is passed on whole.
  desc.working_dir = work;
  auto child = processes.spawn(desc);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ((*child)->wait(), 0);

  // A multiset counts repeats, so a child that received both the old and the new value of the
  // replaced variable would fail the comparison.
  std::multiset<std::string> expected;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("VELTARA_TEST_REPLACED=", 0) != 0) expected.insert(entry);
  }
  expected.insert({"VELTARA_TEST_ROLE=env", "VELTARA_TEST_REPORT=" + out.string(),
                   "VELTARA_TEST_REPLACED=new", "VELTARA_TEST_ADDED=a=b c"});
  std::ifstream in(out);
  std::string line;
  // The helper writes its folder as the first line; everything after it is environment, one entry
  // per line.
  std::getline(in, line);
  EXPECT_EQ(line, "cwd=" + work.string());
  std::multiset<std::string> actual;
  while (std::getline(in, line)) actual.insert(line);
  EXPECT_EQ(actual, expected);
  ::unsetenv("VELTARA_TEST_KEPT");
  ::unsetenv("VELTARA_TEST_REPLACED");
  // NOLINTEND(concurrency-mt-unsafe)
}

TEST_F(PosixProcessesTest, TheShellIgnoresBrokenPipesButItsChildrenGetTheDefaultBack) {
  // The disposition belongs to the whole test process, so it is saved here and put back at the
  // end.
  struct sigaction before {};
  ::sigaction(SIGPIPE, nullptr, &before);
  platform::posix::ignore_broken_pipes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  // With the read end closed, this write raises SIGPIPE, which would end the process by default.
  // Ignored, it turns into the error EPIPE.
  EXPECT_EQ(::write(fds[1], "x", 1), -1);  // still alive to see the error
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);

  const fs::path out = dir.path() / "status.txt";
  SpawnSpec desc;
  desc.program = "/bin/sh";
  // An ignored signal stays ignored across exec, so the child reads its own status to show that
  // the spawn undid it.
  desc.args = {"-c", "grep '^SigIgn:' /proc/self/status > \"$OUT\""};
  desc.added_env = {{"OUT", out.string()}};
  auto child = processes.spawn(desc);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ((*child)->wait(), 0);
  std::ifstream in(out);
  std::string label, mask;
  in >> label >> mask;
  ASSERT_EQ(label, "SigIgn:");
  // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13 on Linux, so bit
  // 12, or 0x1000, must be clear.
  EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1ULL << (SIGPIPE - 1)), 0U) << mask;
  ::sigaction(SIGPIPE, &before, nullptr);
}

// The program is started in the child, yet its failure must come back as the result of spawn, not
// as a child that exits early.
TEST_F(PosixProcessesTest, StartFailuresCarryTheSystemsText) {
  SpawnSpec missing;
  missing.program = dir.path() / "no-such-program";
  auto a = processes.spawn(missing);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "No such file or directory (os error 2)");

  SpawnSpec bad_folder;
  // The program exists here, so the same "No such file" text can only come from the folder.
  bad_folder.program = helper_program(dir.path(), "folderless");
  bad_folder.working_dir = dir.path() / "missing-folder";
  auto b = processes.spawn(bad_folder);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "No such file or directory (os error 2)");

  // A file created this way has no execute permission, which gives EACCES, number 13, instead of
  // ENOENT.
  const fs::path not_executable = dir.path() / "data.txt";
  std::ofstream(not_executable) << "text";
  SpawnSpec denied;
  denied.program = not_executable;
  auto c = processes.spawn(denied);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "Permission denied (os error 13)");
}

TEST_F(PosixProcessesTest, KillEndsTheChildAndCountsAnEndedChildAsSuccess) {
  auto child = start("sleeper", "sleep");
  ASSERT_TRUE(child);
  reported();
  ASSERT_TRUE(child->kill().ok());
  // An end by signal is reported as the negative signal number, so SIGKILL gives -9 and cannot be
  // mistaken for an exit status.
  EXPECT_EQ(child->wait(), -SIGKILL);
  // The child has been waited for by now. A second kill still succeeds, and a second wait repeats
  // the stored status.
  EXPECT_TRUE(child->kill().ok());
  EXPECT_EQ(child->wait(), -SIGKILL);
}

TEST_F(PosixProcessesTest, RunAndWaitAnswersTheExitStatusWithOutputDiscarded) {
  // The child checks for itself that its output streams lead nowhere.
  const std::string script =
      "[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && [ \"$(readlink /proc/$$/fd/2)\" = "
      "/dev/null ] && echo noise && exit 7; exit 1";
  // The bare name "sh" is looked up in PATH. Status 7 comes only after both streams have proved to
  // be /dev/null; otherwise the script exits with 1.
  EXPECT_EQ(processes.run_and_wait("sh", {"-c", script}), 7);
  EXPECT_EQ(processes.run_and_wait("/bin/sh", {"-c", "kill -9 $$"}), -SIGKILL);
  // A program that cannot be started gives -1, since no exit status exists.
  EXPECT_EQ(processes.run_and_wait(dir.path() / "no-such-program", {}), -1);
}

TEST_F(PosixProcessesTest, KillTreeEndsTheProcessAndEveryDescendantButNothingElse) {
  auto outsider = start("outsider", "sleep");
  const pid_t outsider_pid = reported().at(0);
  auto root = start("treetop", "fork", {}, {{"VELTARA_TEST_DEPTH", "2"}});
  const auto chain = reported();
  // Depth 2 gives three pids: the root, its child and its grandchild.
  ASSERT_EQ(chain.size(), 3U);

  processes.kill_tree(chain[0]);
  EXPECT_EQ(root->wait(), -SIGKILL);
  for (pid_t pid : chain) EXPECT_TRUE(ends_within(pid, 5s)) << pid;
  // The outsider is a child of the same test process, so it would be caught if the kill reached
  // siblings of the root.
  EXPECT_FALSE(ends_within(outsider_pid, 100ms));
  // The root was reaped by its own wait, so this matters for the descendants, which this process
  // adopted when their parents died.
  for (pid_t pid : chain) reap(pid);
  outsider->kill().ok();
}

// Once the backend has been killed and waited for, its children have new parents; they are still
// in its process group.
TEST_F(PosixProcessesTest, KillTreeOfAnEndedGroupLeaderTakesTheRestOfItsGroup) {
  auto leader =
      start("groupleader", "fork", {},
            {{"VELTARA_TEST_CHILD_PROGRAM", helper_program(dir.path(), "groupchild").string()}});
  pid_t child = -1;
  // The leader reports "fork" and its child reports "sleep", in either order, so the first word
  // decides which line carries the wanted pid.
  for (int i = 0; i < 2; ++i) {
    const auto words = reports.next();
    ASSERT_FALSE(words.empty());
    if (words[0] == "sleep") child = to_pid(words.at(1));
  }
  ASSERT_TRUE(leader->kill().ok());
  // Waiting reaps the leader. From here on its pid names no process, only the group that the child
  // still belongs to.
  EXPECT_EQ(leader->wait(), -SIGKILL);
  // The child must have survived its parent, otherwise the kill_tree below would prove nothing.
  EXPECT_FALSE(ends_within(child, 0ms));
  processes.kill_tree(leader->pid());
  EXPECT_TRUE(ends_within(child, 5s));
  reap(child);
}

TEST_F(PosixProcessesTest, KillByImageNameMatchesTheExecutableOrArgv0FileName) {
  const std::string name = unique_name("vtimg");
  auto first = start(name, "sleep");
  reported();
  // The same name gives the same file, so two processes now share an image, and the arguments of
  // the second must not prevent a match.
  auto second = start(name, "sleep", {"other", "args"});
  reported();
  // Started through a link: argv[0] carries the name, the executable another one.
  const fs::path link = dir.path() / unique_name("vtlink");
  // The kernel resolves the link, so /proc/<pid>/exe shows the "vtreal" file while argv[0] keeps
  // the path of the link.
  fs::create_symlink(helper_program(dir.path(), unique_name("vtreal")), link);
  SpawnSpec via_link;
  via_link.program = link;
  via_link.added_env = role_env("sleep", reports.path());
  auto linked = processes.spawn(via_link).value();
  reported();
  // The image of a process whose file has since been removed is still its name.
  const std::string gone_name = unique_name("vtgone");
  auto removed = start(gone_name, "sleep");
  reported();
  // Linux then shows the executable's path with " (deleted)" after it, which a plain comparison of
  // file names would miss.
  fs::remove(dir.path() / gone_name);
  // The name appears here as an ordinary argument, which must not count as a match.
  auto decoy = start(unique_name("vtdecoy"), "sleep", {name});
  const pid_t decoy_pid = reported().at(0);

  processes.kill_by_image_name(name);
  processes.kill_by_image_name(link.filename().string());
  processes.kill_by_image_name(gone_name);
  EXPECT_EQ(first->wait(), -SIGKILL);
  EXPECT_EQ(second->wait(), -SIGKILL);
  EXPECT_EQ(linked->wait(), -SIGKILL);
  EXPECT_EQ(removed->wait(), -SIGKILL);
  EXPECT_FALSE(ends_within(decoy_pid, 100ms));
  decoy->kill().ok();
}

// Each survivor meets one of the two conditions: `other_script` has the image but no "uvicorn" in
// its arguments, and `other_image` has the fitting arguments under another image.
TEST_F(PosixProcessesTest, CommandLineSweepNeedsBothTheImageAndTheLikePattern) {
  const std::string image = unique_name("vtpy");
  auto server = start(image, "sleep", {"-m", "uvicorn", "main:app", "--port", "8001"});
  reported();
  auto other_script = start(image, "sleep", {"tool.py", "main:app"});
  const pid_t other_script_pid = reported().at(0);
  auto other_image = start(unique_name("vtnotpy"), "sleep", {"-m", "uvicorn", "main:app"});
  const pid_t other_image_pid = reported().at(0);

  // As in SQL LIKE, % stands for any run of characters, so "-m uvicorn main:app --port 8001"
  // matches with text before, between and after the two words.
  processes.kill_by_command_line(image, "%uvicorn%main:app%");
  EXPECT_EQ(server->wait(), -SIGKILL);
  EXPECT_FALSE(ends_within(other_script_pid, 100ms));
  EXPECT_FALSE(ends_within(other_image_pid, 0ms));
  other_script->kill().ok();
  other_image->kill().ok();
}

// The sweeps of a stop, done in one pass: each kill keeps its own rule (an image alone, or an
// image with a pattern), and a pattern does not spill over to the plain image names.
TEST_F(PosixProcessesTest, KillByNamesAppliesEachKillsOwnRule) {
  const std::string plain = unique_name("vtplain");
  const std::string image = unique_name("vtpy");
  auto by_image = start(plain, "sleep", {"anything"});
  reported();
  auto server = start(image, "sleep", {"-m", "uvicorn", "main:app"});
  reported();
  auto other_script = start(image, "sleep", {"tool.py"});
  const pid_t other_script_pid = reported().at(0);
  // The decoy has the plain name and the words of the pattern among its arguments, but its image
  // is neither of the two, so no rule applies to it.
  auto decoy = start(unique_name("vtdecoy"), "sleep", {plain, "uvicorn", "main:app"});
  const pid_t decoy_pid = reported().at(0);

  // A kill without a pattern goes by the image alone; the second one needs both, which spares
  // `other_script`.
  processes.kill_by_names({{plain, std::nullopt}, {image, "%uvicorn%main:app%"}});
  EXPECT_EQ(by_image->wait(), -SIGKILL);
  EXPECT_EQ(server->wait(), -SIGKILL);
  EXPECT_FALSE(ends_within(other_script_pid, 100ms));
  EXPECT_FALSE(ends_within(decoy_pid, 0ms));
  other_script->kill().ok();
  decoy->kill().ok();
}

// The shell stand-in starts the backend from a thread that ends at once, as the backend thread
// does; the backend forks a child. When the stand-in is killed outright, both must go; a child
// started detached (a new instance of the shell) must stay.
class ShellDeathTest : public PosixProcessesTest {
 protected:
  struct Backend {
    pid_t pid = -1;
    pid_t child = -1;
  };

  // The guards the shell stand-in started: its children named veltara-guard.
  std::vector<pid_t> guards_of(pid_t shell) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Entries under /proc that are not all digits are not processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The process name stands in parentheses and may itself contain ")", so the last one marks
      // its end. A process that ended meanwhile leaves the line empty and is skipped.
      const size_t close = line.rfind(')');
      const size_t open = line.find('(');
      if (close == std::string::npos || open == std::string::npos) continue;
      // Skips ") " to reach the state and the parent. From "42 (veltara-guard) S 17 ..." it reads
      // state S and parent 17.
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == shell && line.substr(open + 1, close - open - 1) == "veltara-guard") {
        found.push_back(std::stoi(name));
      }
    }
    return found;
  }

  Backend start_and_kill_shell(bool detached, const char* guard_program = nullptr) {
    SpawnSpec desc;
    desc.program = helper_program(dir.path(), "shellstandin");
    desc.added_env = role_env("shell", reports.path());
    desc.added_env.emplace_back("VELTARA_TEST_BACKEND",
                                helper_program(dir.path(), unique_name("vtorphan")).string());
    if (detached) desc.added_env.emplace_back("VELTARA_TEST_DETACHED", "1");
    if (guard_program) desc.added_env.emplace_back("VELTARA_TEST_GUARD", guard_program);
    auto shell = processes.spawn(desc).value();
    Backend backend;
    // The shell and its backend each send one line, and either may come first. Only the "fork"
    // line is used: its words are the backend and, at the default depth of 1, one child.
    for (int i = 0; i < 2; ++i) {
      const auto words = reports.next();
      if (words.empty()) break;
      if (words[0] == "fork") {
        backend.pid = to_pid(words.at(1));
        backend.child = to_pid(words.at(2));
      }
    }
    EXPECT_GT(backend.pid, 0) << "no report from the backend";
    // The thread that started it has ended: the backend is still there.
    EXPECT_FALSE(ends_within(backend.pid, 0ms));
    if (guard_program) {
      // The guard is the small program itself, not a copy of the shell. The backend may run
      // before the guard's fork has named itself or reached its exec (it holds the lifeline from
      // the fork on, so nothing escapes meanwhile): wait for it to settle.
      const auto exe_of = [](pid_t pid) {
        // The error code keeps a process that has just ended from throwing; its path comes back
        // empty and matches nothing.
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      };
      std::vector<pid_t> guards;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      do {
        guards = guards_of(static_cast<pid_t>(shell->pid()));
        // One guard under the right name is not enough, as the fork may have named itself before
        // its exec. Both conditions must hold before the wait stops early.
        if (guards.size() == 1 && exe_of(guards[0]) == std::filesystem::path(guard_program)) break;
        std::this_thread::sleep_for(10ms);
      } while (std::chrono::steady_clock::now() < deadline);
      // Checked again after the loop, because the loop also ends when the deadline passes.
      EXPECT_EQ(guards.size(), 1u);
      for (const pid_t guard : guards) {
        EXPECT_EQ(exe_of(guard), std::filesystem::path(guard_program));
      }
    }
    EXPECT_EQ(::kill(static_cast<pid_t>(shell->pid()), SIGKILL), 0);
    EXPECT_EQ(shell->wait(), -SIGKILL);
    return backend;
  }
};

TEST_F(ShellDeathTest, BackendAndItsChildrenDieWithTheShellEvenWhenItIsKilled) {
  const Backend backend = start_and_kill_shell(false);
  ASSERT_GT(backend.pid, 0);
  EXPECT_TRUE(ends_within(backend.pid, 2s));
  EXPECT_TRUE(ends_within(backend.child, 2s));
  // With the shell dead, the backend and its child were handed to this process, so it has to
  // collect them.
  reap(backend.pid);
  reap(backend.child);
}

TEST_F(ShellDeathTest, TheGuardProgramKillsTheBackendAndItsChildrenWhenTheShellIsKilled) {
  // The same death as in the test before, but now a separate guard program is configured, and the
  // helper also checks that exactly one guard runs from that file.
  const Backend backend = start_and_kill_shell(false, VELTARA_GUARD_PROGRAM);
  ASSERT_GT(backend.pid, 0);
  EXPECT_TRUE(ends_within(backend.pid, 2s));
  EXPECT_TRUE(ends_within(backend.child, 2s));
  reap(backend.pid);
  reap(backend.child);
}

TEST_F(ShellDeathTest, DetachedChildOutlivesTheShell) {
  const Backend backend = start_and_kill_shell(true);
  ASSERT_GT(backend.pid, 0);
  // Nothing should happen here, so the test has to wait a while; the child's check after it needs
  // no further delay.
  EXPECT_FALSE(ends_within(backend.pid, 300ms));
  EXPECT_FALSE(ends_within(backend.child, 0ms));
  ::kill(-backend.pid, SIGKILL);  // it leads its own session and group
  // The negative pid in the kill above addresses the whole group, so the backend's child must end
  // with it.
  EXPECT_TRUE(ends_within(backend.pid, 2s));
  EXPECT_TRUE(ends_within(backend.child, 2s));
  reap(backend.pid);
  reap(backend.child);
}

}  // namespace
}  // namespace veltara::testing
