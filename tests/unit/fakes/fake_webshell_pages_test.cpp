#include <gtest/gtest.h>

#include "fake_webshell.hpp"

namespace veltara::fakes {
namespace {

std::string error_of(const Result<void>& result) {
  return result ? std::string() : result.error();
}

// The fake refuses what the real shell refuses, for the same reasons: it runs the same checks.
TEST(FakeWebShellPages, RefusesWhatTheRealShellRefuses) {
  FakeWebShell shell;
  ASSERT_TRUE(shell.create_window({"main", "index.html", true, "Veltara"}).ok());
  platform::WindowSpec flat{"flat", "index.html", true, "Veltara"};
  flat.height = 0;
  const struct {
    const char* what;
    Result<void> result;
    std::string error;
  } cases[] = {
      {"an empty label", shell.create_window({"", "index.html", true, "Veltara"}),
       "empty window label"},
      {"a label taken", shell.create_window({"main", "index.html", true, "Veltara"}),
       "a window labelled main exists"},
      {"a window without height", shell.create_window(flat), "invalid window size for flat"},
      {"a zero zoom", shell.set_zoom("main", 0), "invalid zoom factor"},
      {"a zero inner width", shell.set_inner_size("main", 0, 600), "invalid window size for main"},
      {"an unknown label", shell.show("nowhere"), "window not found: nowhere"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.result), c.error) << c.what;
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::set_zoom).empty());
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::set_inner_size).empty());
}

TEST(FakeWebShellPages, EventsWaitForTheirPageAndAHiddenWindowLoadsWhenShown) {
  FakeWebShell shell;
  platform::WindowSpec hidden{"main", "index.html", true, "Veltara"};
  hidden.visible = false;
  ASSERT_TRUE(shell.create_window(hidden).ok());
  EXPECT_EQ(shell.committed_origin("main").value(), "") << "its first page waits";
  ASSERT_TRUE(shell.emit_to("main", "ready", "1").ok());
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::emit).empty());

  ASSERT_TRUE(shell.show("main").ok());
  EXPECT_EQ(shell.committed_origin("main").value(), platform::kEmbeddedOrigin);
  EXPECT_EQ(shell.ops_of(fakes::OpKind::emit),
            (std::vector<FakeWebShell::Op>{{fakes::OpKind::emit, "main", "ready 1"}}));

  shell.commit_load("main", "veltara://app/other.html", /*finished=*/false);
  ASSERT_TRUE(shell.emit_to("main", "later", "2").ok());
  EXPECT_EQ(shell.ops_of(fakes::OpKind::emit).size(), 1U);
  shell.finish_load("main");
  EXPECT_EQ(shell.ops_of(fakes::OpKind::emit).size(), 2U);

  // A page of another origin may not have events (no filter: embedded pages only).
  shell.commit_load("main", "https://elsewhere.example/", /*finished=*/false);
  ASSERT_TRUE(shell.emit_to("main", "dropped", "3").ok());
  shell.finish_load("main");
  EXPECT_EQ(shell.ops_of(fakes::OpKind::emit).size(), 2U);
  EXPECT_FALSE(shell.emit_to("main", "refused", "4").ok());
}

}  // namespace
}  // namespace veltara::fakes
