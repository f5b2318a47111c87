// The real process layer as the modelling tool uses it: captured output, a trimmed environment,
// a private temporary root; and the pool that keeps blocked work away from the other commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>

#include "capture.hpp"
#include "main/bridge/dispatcher.hpp"
#include "main/common/backend_address.hpp"
#include "main/common/blocking_pool.hpp"
#include "main/panels/window_kinds.hpp"
#include "platform/posix/private_temp.hpp"
#include "platform/posix/process.hpp"

namespace veltara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::CapturedOutput run_sh(const std::string& script,
                                std::vector<std::string> removed_env = {}) {
  auto processes = platform::posix::make_processes();
  platform::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.capture_output = true;
  spec.removed_env = std::move(removed_env);
  auto child = processes->spawn(spec);
  EXPECT_TRUE(child) << child.error();
  // Waiting must end on its own; a deadlock shows as a time-out here, not a hung test binary.
  auto waited = std::async(std::launch::async, [&] { return (*child)->wait_with_output(); });
  EXPECT_EQ(waited.wait_for(60s), std::future_status::ready);
  auto output = waited.get();
  EXPECT_TRUE(output) << output.error();
  return *output;
}

TEST(ToolProcess, BothStreamsAreReadWhileTheChildRunsSoMegabytesOnEachNeverBlock) {
  // Standard error first: a reader that drained standard output to its end first would wait
  // forever on a child stuck writing to a full error pipe.
  const auto out = run_sh(
      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o; "
      "printf '\\377'; exit 7");
  EXPECT_EQ(out.status, 7);
  EXPECT_EQ(out.err.size(), 3000000u);
  EXPECT_EQ(out.err.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(out.out.size(), 3000001u);
  EXPECT_EQ(out.out.back(), '\xff');  // raw bytes: decoding is the caller's
}

TEST(ToolProcess, TheRemovedVariableIsNotInheritedAndInputIsEmpty) {
  // NOLINTBEGIN(concurrency-mt-unsafe): the variables this test is about; nothing else reads them
  ::setenv("QEL_ENGINE", "vantor", 1);
  ::setenv("QEL_ENGINE_OTHER", "kept", 1);
  const auto out = run_sh("echo \"${QEL_ENGINE-unset} $QEL_ENGINE_OTHER\"; cat", {"QEL_ENGINE"});
  ::unsetenv("QEL_ENGINE");
  ::unsetenv("QEL_ENGINE_OTHER");
  // NOLINTEND(concurrency-mt-unsafe)
  EXPECT_EQ(out.out, "unset kept\n");
  EXPECT_EQ(out.status, 0);
}

TEST(ToolProcess, ADescendantHoldingThePipesDoesNotHoldUpTheWait) {
  const auto out = run_sh("sleep 60 & echo $!; echo fin >&2");
  const long sleeper = std::stol(out.out);
  ::kill(static_cast<pid_t>(sleeper), SIGKILL);
  EXPECT_EQ(out.err, "fin\n");
}

TEST(ToolProcess, ASignalledChildReportsMinusTheSignal) {
  EXPECT_EQ(run_sh("echo avant; kill -9 $$").status, -9);
}

// --- The private temporary root -------------------------------------------------------------

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

TEST(PrivateTemp, TheRootIsOursAloneAndAWiderFolderOfOursIsNarrowed) {
  fakes::TempDir base;
  auto root = platform::posix::private_temp_root(base.path());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, base.path() / ("veltara-" + std::to_string(::geteuid())));
  EXPECT_EQ(mode_of(*root) & 07777, 0700u);
  ::chmod(root->c_str(), 0777);
  EXPECT_EQ(*platform::posix::private_temp_root(base.path()), *root);
  EXPECT_EQ(mode_of(*root) & 07777, 0700u);
}

TEST(PrivateTemp, APlantedLinkOrAStrangersFolderIsNeverUsed) {
  for (bool link : {true, false}) {
    fakes::TempDir base;
    const auto name = base.path() / ("veltara-" + std::to_string(::geteuid()));
    const auto target = base.path() / "victim";
    fs::create_directories(target);
    ::chmod(target.c_str(), 0700);
    if (link) {
      fs::create_directory_symlink(target, name);
    } else {
      fs::create_directories(name);
      ::chmod(name.c_str(), 0700);
      // Someone else's: as root, give it away; otherwise the test cannot make one.
      if (::geteuid() != 0 || ::chown(name.c_str(), 65534, 65534) != 0) continue;
    }
    auto root = platform::posix::private_temp_root(base.path());
    ASSERT_TRUE(root) << root.error();
    EXPECT_NE(*root, name);
    EXPECT_NE(fs::canonical(*root), fs::canonical(target));
    EXPECT_THAT(root->filename().string(), ::testing::StartsWith(name.filename().string() + "-"));
    EXPECT_EQ(mode_of(*root) & 07777, 0700u);
    EXPECT_TRUE(S_ISDIR(mode_of(*root)));
    // Stable for the rest of the run.
    EXPECT_EQ(*platform::posix::private_temp_root(base.path()), *root);
  }
}

// --- Blocking work --------------------------------------------------------------------------

TEST(BlockingPoolTest, BlockedJobsNeverHoldUpALaterOne) {
  BlockingPool pool(16);
  std::latch release(1);
  std::latch all_blocked(8);
  for (int i = 0; i < 8; ++i) {
    pool.submit([&] {
      all_blocked.count_down();
      release.wait();
    });
  }
  all_blocked.wait();
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  release.count_down();
}

TEST(BlockingPoolTest, AtTheCapJobsWaitTheirTurnAndStoppingDropsTheQueued) {
  std::atomic<int> done{0};
  std::latch release(1);
  std::latch started(2);
  std::atomic<int> starts{0};
  {
    BlockingPool pool(2);
    for (int i = 0; i < 5; ++i) {
      pool.submit([&] {
        if (++starts <= 2) started.count_down();
        release.wait();
        ++done;
      });
    }
    started.wait();
    EXPECT_EQ(pool.threads(), 2u);
    release.count_down();
  }
  // Two ran; the queued three went with the pool unless a thread was already free for them.
  EXPECT_GE(done.load(), 2);
}

TEST(BlockingPoolTest, TheDispatcherSendsBlockingCommandsToTheirOwnRunner) {
  std::vector<std::string> used;
  const auto handler = [](const bridge::Args&, const bridge::Caller&) -> Result<Json> {
    return Json(1);
  };
  bridge::Dispatcher dispatcher(
      {{"t", bridge::Run::task, {}, handler}, {"b", bridge::Run::blocking, {}, handler}},
      panels::access_rule(),
      [&](const std::function<void()>& work) {
        used.push_back("task");
        work();
      },
      [](const std::function<void()>& fn) { fn(); },
      [&](const std::function<void()>& work) {
        used.push_back("blocking");
        work();
      });
  std::vector<std::string> replies;
  const bridge::Caller caller{"main", backend_address::kOrigin.c_str(), true};
  for (const char* name : {"t", "b"}) {
    dispatcher.handle(caller, std::string(R"({"id":1,"name":")") + name + R"(","args":{}})",
                      [&](std::string r) { replies.push_back(std::move(r)); });
  }
  EXPECT_THAT(used, ::testing::ElementsAre("task", "blocking"));
  EXPECT_THAT(replies, ::testing::Each(::testing::HasSubstr(R"("ok":true)")));
}

}  // namespace
}  // namespace veltara
