/*
 * Checks which calls the fake shell accepts away from its UI thread. A window operation made on a
 * worker is counted and fails the running test, while a post from a worker is allowed and takes
 * effect only once the test's own thread calls drain().
 */
#include "fake_webshell.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

namespace veltara::fakes {
namespace {

TEST(FakeWebShellThreads, AWindowOperationFromAnotherThreadFailsTheTest) {
  FakeWebShell shell;
  ASSERT_TRUE(shell.create_window({"main", "index.html", true, "Veltara"}).ok());
  // The failure is raised on the worker thread, and the plain EXPECT_NONFATAL_FAILURE sees only
  // failures of the calling thread.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        std::thread worker([&] { (void)shell.show("main"); });
        worker.join();
      },
      "called off the UI thread");
  EXPECT_EQ(shell.off_ui_thread_calls(), 1);
}

TEST(FakeWebShellThreads, PostsWaitForTheUiThreadToDrainThem) {
  FakeWebShell shell;
  ASSERT_TRUE(shell.create_window({"main", "index.html", true, "Veltara"}).ok());
  std::thread worker([&] { shell.post([&] { (void)shell.show("main"); }); });
  worker.join();
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::show).empty());
  shell.drain();
  EXPECT_EQ(shell.ops_of(fakes::OpKind::show).size(), 1U);
  EXPECT_EQ(shell.off_ui_thread_calls(), 0);
}

}  // namespace
}  // namespace veltara::fakes
