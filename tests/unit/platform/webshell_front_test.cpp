// WebShell's front: the checks every toolkit layer gets without writing them, seen through the
// in-memory fake, whose *_impl methods record what reaches them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_webshell.hpp"

namespace veltara::platform {
namespace {

using fakes::FakeWebShell;

std::string error_of(const Result<void>& result) {
  return result ? std::string() : result.error();
}
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error();
}

TEST(WebShellFront, AnUnknownWindowIsRefusedBeforeTheToolkitHearsOfIt) {
  FakeWebShell shell;
  const std::string nowhere = "nowhere";
  const std::function<std::string()> calls[] = {
      [&] { return error_of(shell.show(nowhere)); },
      [&] { return error_of(shell.hide(nowhere)); },
      [&] { return error_of(shell.close(nowhere)); },
      [&] { return error_of(shell.load_url(nowhere, "http://localhost:8001/")); },
      [&] { return error_of(shell.focus(nowhere)); },
      [&] { return error_of(shell.minimize(nowhere)); },
      [&] { return error_of(shell.unminimize(nowhere)); },
      [&] { return error_of(shell.toggle_maximize(nowhere)); },
      [&] { return error_of(shell.request_window_close(nowhere)); },
      [&] { return error_of(shell.start_dragging(nowhere)); },
      [&] { return error_of(shell.is_visible(nowhere)); },
      [&] { return error_of(shell.set_title(nowhere, "t")); },
      [&] { return error_of(shell.title(nowhere)); },
      [&] { return error_of(shell.url(nowhere)); },
      [&] { return error_of(shell.committed_origin(nowhere)); },
      [&] { return error_of(shell.inner_size(nowhere)); },
      [&] { return error_of(shell.outer_size(nowhere)); },
      [&] { return error_of(shell.outer_position(nowhere)); },
      [&] { return error_of(shell.set_inner_size(nowhere, 800, 600)); },
      [&] { return error_of(shell.set_inner_size_physical(nowhere, 800, 600)); },
      [&] { return error_of(shell.set_position(nowhere, 0, 0)); },
      [&] { return error_of(shell.center(nowhere)); },
      [&] { return error_of(shell.current_monitor(nowhere)); },
      [&] { return error_of(shell.set_zoom(nowhere, 1.0)); },
      [&] { return error_of(shell.save_picture(nowhere, "/tmp/p.png", "tag")); },
      [&] { return error_of(shell.eval(nowhere, "1")); },
      [&] { return error_of(shell.eval_in_trusted_page(nowhere, "1")); },
      [&] { return error_of(shell.emit_to(nowhere, "e", "1")); },
      [&] { return error_of(shell.set_menu(nowhere, {})); },
      [&] { return error_of(shell.set_menu_item_label(nowhere, "id", "text")); },
      [&] { return error_of(shell.set_menu_item_checked(nowhere, "id", true)); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(calls[i](), "window not found: nowhere") << "call " << i;
  }
  EXPECT_TRUE(shell.ops().empty());
}

// Reports, instead of failing the test, each operation called off the UI thread.
class ThreadReportingShell : public FakeWebShell {
 public:
  // Written by the one worker thread of each call, read once it has ended.
  mutable std::vector<std::string> reported;

 protected:
  void off_ui_thread(const char* operation) const override { reported.emplace_back(operation); }
};

TEST(WebShellFront, EveryOperationNamesItselfWhenCalledOffTheUiThread) {
  ThreadReportingShell shell;
  ASSERT_TRUE(shell.create_window({"main", "index.html", true, "Veltara"}).ok());
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"set_window_event_handler", [&] { shell.set_window_event_handler(nullptr); }},
      {"set_event_filter", [&] { shell.set_event_filter(nullptr); }},
      {"create_window",
       [&] {
         (void)shell.create_window({"other", "index.html", true, "Veltara"});
       }},
      {"has_window", [&] { (void)shell.has_window("main"); }},
      {"window_labels", [&] { (void)shell.window_labels(); }},
      {"show", [&] { (void)shell.show("main"); }},
      {"hide", [&] { (void)shell.hide("main"); }},
      {"load_url", [&] { (void)shell.load_url("main", "http://localhost:8001/"); }},
      {"focus", [&] { (void)shell.focus("main"); }},
      {"set_title", [&] { (void)shell.set_title("main", "t"); }},
      {"committed_origin", [&] { (void)shell.committed_origin("main"); }},
      {"places_windows", [&] { (void)shell.places_windows(); }},
      {"inner_size", [&] { (void)shell.inner_size("main"); }},
      {"set_inner_size", [&] { (void)shell.set_inner_size("main", 800, 600); }},
      {"set_position", [&] { (void)shell.set_position("main", 0, 0); }},
      {"monitors", [&] { (void)shell.monitors(); }},
      {"set_zoom", [&] { (void)shell.set_zoom("main", 1.0); }},
      {"read_picture", [&] { (void)shell.read_picture("/tmp/p.png"); }},
      {"eval", [&] { (void)shell.eval("main", "1"); }},
      {"emit_to", [&] { (void)shell.emit_to("main", "e", "1"); }},
      {"set_menu", [&] { (void)shell.set_menu("main", {}); }},
      {"set_tray", [&] { (void)shell.set_tray("Veltara", {}); }},
      {"exit", [&] { shell.exit(0); }},
      {"set_termination_handler", [&] { shell.set_termination_handler(nullptr); }},
  };
  for (const auto& c : calls) {
    shell.reported.clear();
    std::thread worker(c.call);
    worker.join();
    EXPECT_EQ(shell.reported, std::vector<std::string>{c.name}) << c.name;
  }
  // post() alone belongs to every thread.
  shell.reported.clear();
  std::thread worker([&] { shell.post([] {}); });
  worker.join();
  EXPECT_TRUE(shell.reported.empty());
}

}  // namespace
}  // namespace veltara::platform
