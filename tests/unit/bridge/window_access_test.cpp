/*
 * Checks that commands which touch windows do so on the UI thread. Compile-time assertions fix the
 * signatures: row builders get no window system, and task handlers get a function that runs work
 * on the UI thread instead of the shell. The fixture then binds rows to a fake shell and runs
 * them, with the test's own thread acting as the UI thread. A task row runs on a real worker while
 * the test thread drains the shell's queue, and a sync row is called directly.
 */
#include "main/bridge/window_access.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>

#include "fake_webshell.hpp"
#include "main/commands/commands.hpp"
#include "main/common/backend_address.hpp"
#include "main/common/ui_call.hpp"
#include "main/panels/panel_commands.hpp"
#include "main/panels/window_controls.hpp"
#include "main/scaling/scaling_commands.hpp"

namespace veltara::bridge {
namespace {

// The functions that build rows reaching windows are handed no window system...
using RowBuilder = std::vector<WindowCommand> (*)();
// Comparing the full function type means that adding any parameter to a builder, a shell included,
// stops compilation here.
static_assert(std::is_same_v<decltype(&panels::panel_commands), RowBuilder>);
static_assert(std::is_same_v<decltype(&scaling::echelle_commands), RowBuilder>);
static_assert(std::is_same_v<decltype(&panels::window_controls), RowBuilder>);
static_assert(std::is_same_v<decltype(&core_window_commands),
                             std::vector<WindowCommand> (*)(const CommandContext&)>);
// ...and a task handler cannot be written to take one: it is handed `on_ui` only.
using TakesTheShell = Result<Json> (*)(const Args&, const Caller&, platform::WebShell&);
using TakesOnUi = Result<Json> (*)(const Args&, const Caller&, const OnUi&);
static_assert(!std::is_constructible_v<WindowTaskHandler, TakesTheShell>);
// The counterpart of the assertion above: with on_ui as last parameter the same shape is accepted,
// so the rejection is due to the shell parameter.
static_assert(std::is_constructible_v<WindowTaskHandler, TakesOnUi>);
static_assert(std::is_constructible_v<WindowHandler, TakesTheShell>);

// Holds a fake shell and the access object that rows are bound to, and counts each time the shell
// is handed out on a thread other than the UI thread.
class WindowAccessTest : public ::testing::Test {
 protected:
  // The window main must exist because the task test hides it by label. Both access functions
  // capture this, so bound commands must not outlive the fixture.
  void SetUp() override {
    ASSERT_TRUE(shell.create_window({"main", "index.html", true, "Veltara"}).ok());
    access.shell = [this]() -> platform::WebShell& {
      if (std::this_thread::get_id() != ui_thread) ++shell_handed_off_ui;
      return shell;
    };
    // Passes the shell directly instead of through access.shell, so the counter records only
    // requests made by the bindings themselves.
    access.on_ui = [this](UiWork work) {
      return call_on_ui(shell, [this, work = std::move(work)] { return work(shell); });
    };
  }

  // Runs the bound command's handler on a worker thread, as the task pool does, draining the UI
  // queue on this thread (the fake's UI thread) until it is done.
  Result<Json> run_on_worker(const Command& command) {
    // Written by the worker and read here only after join, so it needs no lock.
    std::optional<Result<Json>> result;
    std::atomic<bool> done{false};
    const Json none = Json::object();
    std::thread worker([&] {
      result = command.handler(Args(none), Caller{"main", backend_address::kOrigin.c_str()});
      done = true;
    });
    // Bounds the wait: a handler that never finishes would otherwise hang the whole test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      // The worker's on_ui call needs this thread to run the queued work; joining without draining
      // would leave each waiting for the other.
      shell.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done) std::abort();  // the worker holds references into this fixture
    worker.join();
    return std::move(*result);
  }

  fakes::FakeWebShell shell;
  WindowAccess access;
  // Taken when the fixture is constructed, on the thread that runs the test.
  std::thread::id ui_thread = std::this_thread::get_id();
  int shell_handed_off_ui = 0;
};

TEST_F(WindowAccessTest, ATaskRowReachesTheWindowOnTheUiThreadAndItsResultComesBack) {
  std::thread::id ran_on;
  auto commands = bind_window_commands(
      {task_window_command("cacher", {},
                           [&](const Args&, const Caller& caller, const OnUi& on_ui) {
                             // The label is copied into the closure; the rest is captured by
                             // reference, which holds because the handler is still waiting for
                             // on_ui's result.
                             return on_ui([&, label = caller.window_label](
                                              platform::WebShell& s) -> Result<Json> {
                               ran_on = std::this_thread::get_id();
                               auto hidden = s.hide(label);
                               if (!hidden) return make_error(hidden.error());
                               return Json("fait");
                             });
                           })},
      access);
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_EQ(commands[0].run, Run::task);
  auto result = run_on_worker(commands[0]);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, Json("fait"));
  EXPECT_EQ(ran_on, ui_thread);
  // Two separate checks: the binding did not ask for the shell on the worker, and the fake itself
  // saw no call from another thread.
  EXPECT_EQ(shell_handed_off_ui, 0);
  EXPECT_EQ(shell.off_ui_thread_calls(), 0);
}

TEST_F(WindowAccessTest, ASyncRowIsHandedTheShellOnTheUiThread) {
  platform::WebShell* seen = nullptr;
  auto commands = bind_window_commands(
      {sync_window_command("voir", {},
                           [&](const Args&, const Caller&, platform::WebShell& s) -> Result<Json> {
                             seen = &s;
                             return Json(nullptr);
                           })},
      access);
  ASSERT_EQ(commands[0].run, Run::sync);
  const Json none = Json::object();
  // Called on the test's thread, as the UI thread would call a sync row, with no queue to drain.
  ASSERT_TRUE(
      commands[0].handler(Args(none), Caller{"main", backend_address::kOrigin.c_str()}).ok());
  // Comparing addresses shows that the handler got the fixture's own shell, not a copy.
  EXPECT_EQ(seen, &shell);
  EXPECT_EQ(shell_handed_off_ui, 0);
}

}  // namespace
}  // namespace veltara::bridge
