/*
 * Checks how stop_backend ends a recorded backend: an HTTP request to shut down, then a kill and a
 * wait, then a hunt for leftover processes by tree, image name and command line. The fixture
 * replaces processes, HTTP and sleeping with fakes. Process calls, child calls and sleeps share
 * one CallLog, so their order can be compared as a single list. The last test runs the same
 * function on real POSIX processes instead.
 */
#include "main/backend/shutdown.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "../platform/posix_process_roles.hpp"
#include "backend_test_support.hpp"
#include "capture.hpp"
#include "fake_platform.hpp"
#include "platform/posix/process.hpp"

namespace veltara::backend {
namespace {

using namespace std::chrono_literals;

class StopBackendTest : public ::testing::Test {
 protected:
  // Sleeping becomes a log entry, so the tests take no real time over it. The lambda captures the
  // fixture, so the context must not outlive it.
  StopContext context(std::shared_ptr<app::BackendSlot> with) {
    return {processes, http, edition, std::move(with), [this](std::chrono::milliseconds d) {
              log->add("sleep " + std::to_string(d.count()));
            }};
  }

  testing::RecordingProcesses processes;
  // Initialised from processes, which therefore has to be declared first.
  std::shared_ptr<testing::CallLog> log = processes.log;
  fakes::FakeHttpClient http;
  editions::EditionManifest edition;
  std::shared_ptr<app::BackendSlot> slot = std::make_shared<app::BackendSlot>();
};

TEST_F(StopBackendTest, RunsEveryStepInOrderUnderTheSlotLockWhateverFails) {
  // The backend has already gone: the request is refused and the kill finds nothing.
  http.handler = [this](const platform::HttpRequest& r) -> Result<platform::HttpResponse> {
    log->add("http " + r.method + " " + r.url);
    return make_error("Connection refused");
  };
  auto child = std::make_unique<testing::RecordingChild>(4242, log);
  child->kill_error = "No such process (os error 3)";
  // Starts false, so the check at the end also fails if the kill hook does not run.
  bool locked_during_kill = false;
  child->on_kill = [&] {
    locked_during_kill = !slot->lock.try_lock();
    if (!locked_during_kill) slot->lock.unlock();
  };
  slot->child = std::move(child);
  edition.backend_name = "korvane_backend";
  // Console text goes into the same log as the process calls, which is what lets the test place
  // the closing message after the sweeps and before the release.
  console::set_sink([this](console::Stream s, std::string_view text) {
    log->add((s == console::Stream::out ? "out " : "err ") + std::string(text));
  });
  stop_backend(context(slot));
  // The sink captures the fixture and must be removed before the fixture is destroyed.
  console::set_sink({});

  // The refused request does not shorten the run: the 500 ms pause and the kill still follow. The
  // failed kill does not either, since the wait and the sweeps come after it. The two image
  // entries are the target and plain names made from the edition's backend name.
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{
                                 "http POST http://localhost:8001/api/shutdown",
                                 "sleep 500",
                                 "kill 4242",
                                 "wait 4242",
                                 "kill_tree 4242",
                                 "kill_adopted_orphans",
                                 "image korvane_backend-x86_64-unknown-linux-gnu",
                                 "image korvane_backend",
                                 "sweep python3 %uvicorn%main:app%",
                                 "sweep python %uvicorn%main:app%",
                                 "out [App] Backend arrêté\n",
                                 "release 4242",
                             }));
  EXPECT_TRUE(locked_during_kill);
  const auto& request = http.requests.at(0);
  EXPECT_EQ(
      request.headers,
      (std::vector<std::pair<std::string, std::string>>{{"X-Veltara-Source", "shell-close"}}));
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(request.total_timeout, 2s);
  EXPECT_FALSE(slot->child);
}

// The port is not the backend's (a stranger took it, or nobody listens any more): the shutdown
// request goes to no one and nobody is waited for; every kill still runs.
TEST_F(StopBackendTest, TheShutdownRequestGoesOnlyToTheBackendsOwnListener) {
  for (const auto owner : {platform::PortOwner::other, platform::PortOwner::nobody}) {
    SCOPED_TRACE(owner == platform::PortOwner::other ? "other" : "nobody");
    // Both rounds share one fixture, so records of the first would otherwise show up in the
    // second.
    log->calls.clear();
    http.requests.clear();
    processes.owner_queries.clear();
    processes.owner = [owner] { return owner; };
    // A stop leaves its slot closed and empty, so each round needs its own.
    auto fresh = std::make_shared<app::BackendSlot>();
    fresh->child = std::make_unique<testing::RecordingChild>(4242, log);
    edition.backend_name = "korvane_backend";
    fakes::CapturedConsole console;
    stop_backend(context(fresh));
    EXPECT_TRUE(http.requests.empty());
    // Ownership of the port is asked once, for the pid of the recorded child.
    EXPECT_EQ(processes.owner_queries, std::vector<long>{4242});
    // Compared with the full run, the request and the 500 ms sleep are gone, but wait 4242 stays
    // because it belongs to the kill. The release is logged while fresh is still alive, so
    // stop_backend itself gives up the child.
    EXPECT_EQ(log->snapshot(), (std::vector<std::string>{
                                   "kill 4242",
                                   "wait 4242",
                                   "kill_tree 4242",
                                   "kill_adopted_orphans",
                                   "image korvane_backend-x86_64-unknown-linux-gnu",
                                   "image korvane_backend",
                                   "sweep python3 %uvicorn%main:app%",
                                   "sweep python %uvicorn%main:app%",
                                   "release 4242",
                               }));
    ASSERT_EQ(console.out_lines().size(), 2U);
    EXPECT_EQ(console.out_lines()[0], std::string("[App] Demande d'arrêt non envoyée : ") +
                                          (owner == platform::PortOwner::other
                                               ? "le port 8001 appartient à un autre programme"
                                               : "le backend n'écoute plus sur le port 8001"));
    EXPECT_EQ(console.out_lines()[1], "[App] Backend arrêté");
  }
}

TEST_F(StopBackendTest, NothingRecordedMeansNothingToStop) {
  fakes::CapturedConsole console;
  stop_backend(context(nullptr));
  stop_backend(context(slot));  // never filled
  EXPECT_TRUE(slot->closed);    // a backend still starting is stopped when it arrives
  // The slot is already closed here; a child found in it must still be stopped.
  slot->child = std::make_unique<testing::RecordingChild>(1, log);
  stop_backend(context(slot));
  // Cleared so that the final log check covers just the second quit.
  log->calls.clear();
  stop_backend(context(slot));  // quitting twice
  EXPECT_EQ(console.out_lines(),
            (std::vector<std::string>{"[App] Aucun backend suivi à arrêter",
                                      "[App] Aucun backend suivi à arrêter", "[App] Backend arrêté",
                                      "[App] Aucun backend suivi à arrêter"}));
  EXPECT_TRUE(log->snapshot().empty());
  // Four stops but one child, hence one request.
  EXPECT_EQ(http.requests.size(), 1U);
}

// Real processes: a backend that ignores the shutdown request and SIGTERM and has started a child
// program, a stray copy under the plain name, and a bystander with another name.
TEST(StopBackendOnRealProcesses, BackendItsChildAndNamesakesGoBystandersStay) {
  // The worker is a grandchild of this process. To be reaped here at the end, it must pass to this
  // process when the backend dies, so this has to be set up before anything is started.
  testing::adopt_orphans();
  fakes::TempDir dir;
  testing::HelperReports reports(dir.path());
  platform::posix::PosixProcesses processes;
  fakes::FakeHttpClient http;  // nobody answers the shutdown request
  editions::EditionManifest edition;
  // Programs are killed by image name, so a fixed name could hit processes of another test run.
  edition.backend_name = testing::unique_name("vtbk");
  const auto names = backend_file_names(edition);

  // The name is what the kill by image name matches; the role decides how the helper behaves.
  auto start = [&](const std::string& name, const std::string& role,
                   std::vector<std::pair<std::string, std::string>> extra = {}) {
    platform::SpawnSpec desc;
    desc.program = testing::helper_program(dir.path(), name);
    desc.added_env = testing::role_env(role, reports.path());
    desc.added_env.insert(desc.added_env.end(), extra.begin(), extra.end());
    auto child = processes.spawn(desc);
    EXPECT_TRUE(child.ok());
    return std::move(*child);
  };
  // Reads reports until one starts with the wanted role, dropping others on the way, and takes its
  // last word as the pid. An empty report ends the search with -1.
  auto pid_of_next = [&](const std::string& role) {
    for (;;) {
      const auto words = reports.next();
      if (words.empty()) return pid_t{-1};
      if (words[0] == role) return static_cast<pid_t>(std::stoi(words.back()));
    }
  };
  auto backend =
      start(names.target, "fork",
            {{"VELTARA_TEST_CHILD_PROGRAM",
              testing::helper_program(dir.path(), testing::unique_name("vtworker")).string()}});
  // Kept because the child moves into the slot and is released by the stop, leaving the pid as the
  // one way to check on it.
  const pid_t backend_pid = static_cast<pid_t>(backend->pid());
  // Must be read before stray starts: both report the role sleep, and the reports could be mixed
  // up.
  const pid_t worker = pid_of_next("sleep");
  auto stray = start(names.plain, "sleep");
  // The pid is not needed, but the report must be consumed or the next call would return it as the
  // bystander's.
  pid_of_next("sleep");
  auto bystander = start(testing::unique_name("vtbystander"), "sleep");
  const pid_t bystander_pid = pid_of_next("sleep");
  // Stops here if the worker did not report, as -1 is no process to check.
  ASSERT_GT(worker, 0);

  auto slot = std::make_shared<app::BackendSlot>();
  slot->child = std::move(backend);
  stop_backend({processes, http, edition, slot, [](std::chrono::milliseconds) {}});

  EXPECT_TRUE(testing::ends_within(backend_pid, 5s));
  EXPECT_TRUE(testing::ends_within(worker, 5s));
  // A negative result names the signal that ended the process, so this proves stray was killed and
  // did not exit by itself.
  EXPECT_EQ(stray->wait(), -SIGKILL);
  // Here the time limit has to run out: the bystander must still be alive after 100 ms, whereas
  // the 5 s above are just upper bounds.
  EXPECT_FALSE(testing::ends_within(bystander_pid, 100ms));
  testing::reap(worker);
  (void)bystander->kill();
}

}  // namespace
}  // namespace veltara::backend
