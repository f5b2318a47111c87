#include "main/backend/shutdown.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "../posix_process_roles.hpp"
#include "backend_test_support.hpp"
#include "fake_platform.hpp"
#include "platform/posix/process.hpp"

namespace veltara::backend {
namespace {

using namespace std::chrono_literals;

class StopBackendTest : public ::testing::Test {
 protected:
  StopContext context(std::shared_ptr<app::BackendSlot> with) {
    return {processes, http, edition, std::move(with), [this](std::chrono::milliseconds d) {
              log->add("sleep " + std::to_string(d.count()));
            }};
  }

  testing::RecordingProcesses processes;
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
  bool locked_during_kill = false;
  child->on_kill = [&] {
    locked_during_kill = !slot->lock.try_lock();
    if (!locked_during_kill) slot->lock.unlock();
  };
  slot->child = std::move(child);
  edition.backend_name = "korvane_backend";
  console::set_sink([this](console::Stream s, std::string_view text) {
    log->add((s == console::Stream::out ? "out " : "err ") + std::string(text));
  });
  stop_backend(context(slot));
  console::set_sink({});

  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{
                                 "http POST http://localhost:8001/api/shutdown",
                                 "sleep 500",
                                 "kill 4242",
                                 "wait 4242",
                                 "kill_tree 4242",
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

TEST_F(StopBackendTest, NothingRecordedMeansNothingToStop) {
  fakes::CapturedConsole console;
  stop_backend(context(nullptr));
  stop_backend(context(slot));  // never filled
  slot->child = std::make_unique<testing::RecordingChild>(1, log);
  stop_backend(context(slot));
  log->calls.clear();
  stop_backend(context(slot));  // quitting twice
  EXPECT_EQ(console.out_lines(),
            (std::vector<std::string>{"[App] Aucun backend suivi à arrêter",
                                      "[App] Aucun backend suivi à arrêter", "[App] Backend arrêté",
                                      "[App] Aucun backend suivi à arrêter"}));
  EXPECT_TRUE(log->snapshot().empty());
  EXPECT_EQ(http.requests.size(), 1U);
}

// Real processes: a backend that ignores the shutdown request and SIGTERM and has forked a
// child, a stray copy under the plain name, and a bystander with another name.
TEST(StopBackendOnRealProcesses, BackendItsChildAndNamesakesGoBystandersStay) {
  testing::adopt_orphans();
  testing::TempDir dir;
  testing::HelperReports reports(dir.path);
  platform::posix::PosixProcesses processes;
  fakes::FakeHttpClient http;  // nobody answers the shutdown request
  editions::EditionManifest edition;
  edition.backend_name = testing::unique_name("vtbk");
  const auto names = backend_file_names(edition);

  auto start = [&](const std::string& name, const std::string& role) {
    platform::SpawnSpec spec;
    spec.program = testing::helper_program(dir.path, name);
    spec.added_env = testing::role_env(role, reports.path());
    auto child = processes.spawn(spec);
    EXPECT_TRUE(child.ok());
    const auto words = reports.next();
    EXPECT_FALSE(words.empty());
    std::vector<pid_t> pids;
    for (size_t i = 1; i < words.size(); ++i) pids.push_back(std::stoi(words[i]));
    return std::make_pair(std::move(*child), pids);
  };
  auto [backend, backend_pids] = start(names.target, "fork");
  auto [stray, stray_pids] = start(names.plain, "sleep");
  auto [bystander, bystander_pids] = start(testing::unique_name("vtbystander"), "sleep");
  ASSERT_EQ(backend_pids.size(), 2U);

  auto slot = std::make_shared<app::BackendSlot>();
  slot->child = std::move(backend);
  stop_backend({processes, http, edition, slot, [](std::chrono::milliseconds) {}});

  EXPECT_TRUE(testing::ends_within(backend_pids[0], 5s));
  EXPECT_TRUE(testing::ends_within(backend_pids[1], 5s));
  EXPECT_EQ(stray->wait(), -SIGKILL);
  EXPECT_FALSE(testing::ends_within(bystander_pids[0], 100ms));
  for (pid_t pid : backend_pids) testing::reap(pid);
  (void)bystander->kill();
}

}  // namespace
}  // namespace veltara::backend
