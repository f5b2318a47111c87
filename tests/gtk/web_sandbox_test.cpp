// The trial of the browser engine's sandbox: what it concludes from bubblewrap and the D-Bus
// proxy, real or stood in for.

#include "platform/gtk/web_sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace veltara::platform::gtk {
namespace {

namespace fs = std::filesystem;

class WebSandboxTrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("veltara-sandbox-trial-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // An executable shell script standing in for bubblewrap.
  std::string standin(const std::string& body) {
    const auto path = folder_ / ("bwrap-" + std::to_string(++standins_));
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path.string();
  }

  fs::path folder_;
  int standins_ = 0;
};

TEST_F(WebSandboxTrialTest, SaysWhyTheSandboxCannotStart) {
  struct Case {
    const char* what;
    std::string bwrap;
    std::string dbus_proxy;
    std::string reason;
  };
  const Case cases[] = {
      {"no bubblewrap", (folder_ / "absent").string(), kDBusProxy, "absent"},
      {"namespaces denied",
       standin("echo 'bwrap: setting up uid map: Permission denied' >&2\n"
               "echo 'second line' >&2; exit 1"),
       kDBusProxy, "bwrap: setting up uid map: Permission denied"},
      {"failing silently", standin("exit 3"), kDBusProxy, "bwrap ended with status 3"},
      {"killed", standin("kill -9 $$"), kDBusProxy, "bwrap ended by signal 9"},
  };
  for (const auto& c : cases) {
    WebSandboxTrial trial(c.bwrap, c.dbus_proxy);
    const auto outcome = trial.outcome();
    ASSERT_TRUE(outcome.has_value()) << c.what;
    EXPECT_NE(outcome->find(c.reason), std::string::npos) << c.what << ": " << *outcome;
    EXPECT_EQ(outcome->find('\n'), std::string::npos) << c.what << ": " << *outcome;
    EXPECT_EQ(trial.outcome(), outcome) << c.what << ": asked again";
  }
}

// Where this system runs bubblewrap at all: the trial passes with the real programs and fails
// without the D-Bus proxy, which WebKit runs inside the sandbox too.
TEST_F(WebSandboxTrialTest, RealBubblewrapNeedsTheProxyToo) {
  if (access(kBubblewrap, X_OK) != 0) GTEST_SKIP() << "no " << kBubblewrap << " here";
  WebSandboxTrial real;
  if (const auto outcome = real.outcome()) GTEST_SKIP() << "no sandbox here: " << *outcome;
  WebSandboxTrial without_proxy(kBubblewrap, (folder_ / "xdg-dbus-proxy").string());
  const auto outcome = without_proxy.outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_NE(outcome->find("xdg-dbus-proxy"), std::string::npos) << *outcome;
}

}  // namespace
}  // namespace veltara::platform::gtk
