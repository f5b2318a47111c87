#include "main/runtime/boot_trace.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "capture.hpp"

namespace veltara {
namespace {

using fakes::CapturedConsole;
using fakes::TempDir;

class BootTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { boot::reset_for_tests(); }
  void TearDown() override { boot::reset_for_tests(); }
  TempDir dir;
};

TEST(BootTraceFormat, RightAlignsTheElapsedTimeInSevenCharacters) {
  const struct {
    int64_t ms;
    const char* line;
  } cases[] = {
      {12, "[     12 ms] key\r\n"},
      {153, "[    153 ms] key\r\n"},
      {1234567, "[1234567 ms] key\r\n"},
      {12345678, "[12345678 ms] key\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(boot::format_line(c.ms, "key"), c.line) << c.ms;
  EXPECT_EQ(boot::format_line(42, "verify_backend_integrity: sha256_done", 17),
            "[     42 ms] verify_backend_integrity: sha256_done (took 17 ms)\r\n");
}

TEST_F(BootTraceTest, ResetEmptiesTheFileAndEveryLineIsEchoedToStandardError) {
  const auto log = dir / "Veltara/logs/boot.log";
  // NOLINTNEXTLINE(performance-no-automatic-move): a copy of a capture, which cannot move anyway
  boot::set_path_resolver([&] { return log; });
  CapturedConsole console;
  boot::trace("left_over_from_last_run");
  boot::reset();
  boot::trace("boot_trace_init");
  boot::trace("before_load_config");

  const std::string content = fakes::read_file(log);
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(\[ {0,6}\d+ ms\] boot_trace_init\r\n)"
                                                   R"(\[ {0,6}\d+ ms\] before_load_config\r\n)")))
      << content;
  const auto err = console.err_lines();
  ASSERT_EQ(err.size(), 3u);
  EXPECT_TRUE(std::regex_match(err[1], std::regex(R"(\[BOOT\] \[ {0,6}\d+ ms\] boot_trace_init)")))
      << err[1];
}

TEST_F(BootTraceTest, AnUnusableFolderStillEchoesEveryLine) {
  const auto blocker = dir.write("not-a-folder", "x");
  boot::set_path_resolver([&] { return blocker / "logs" / "boot.log"; });
  CapturedConsole console;
  boot::reset();
  boot::trace("boot_trace_init");
  boot::trace("after_load_config", 5);
  ASSERT_EQ(console.err_lines().size(), 2u);
  EXPECT_NE(console.err_lines()[1].find("after_load_config (took 5 ms)"), std::string::npos);
}

TEST_F(BootTraceTest, LinesFromTwoThreadsStayWhole) {
  const auto log = dir / "boot.log";
  // NOLINTNEXTLINE(performance-no-automatic-move): a copy of a capture, which cannot move anyway
  boot::set_path_resolver([&] { return log; });
  CapturedConsole console;  // keeps 20,000 echo lines off the test output
  boot::reset();
  auto writer = [](const char* key) {
    for (int i = 0; i < 10000; ++i) boot::trace(key);
  };
  std::thread a(writer, "thread_a_writes_a_fairly_long_key_to_make_tearing_visible");
  std::thread b(writer, "thread_b_writes_another_fairly_long_key_for_the_same_reason");
  a.join();
  b.join();

  const std::string content = fakes::read_file(log);
  const std::regex line(R"(\[ {0,6}\d+ ms\] thread_[ab]_writes_(a|another)_fairly_long_key_)"
                        R"((to_make_tearing_visible|for_the_same_reason))");
  size_t count = 0, start = 0;
  while (start < content.size()) {
    const size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(content.substr(start, end - start), line))
        << content.substr(start, end - start);
    ++count;
    start = end + 2;
  }
  EXPECT_EQ(count, 20000u);
}

}  // namespace
}  // namespace veltara
