// Real GTK windows: creation, visibility, geometry, close and window-manager events, run loop.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/console.hpp"
#include "shell_fixture.hpp"
#include "wm_delete.hpp"

namespace veltara::platform::gtk::testing {
namespace {

TEST(GtkWebShellCreate, FailsCleanlyWithoutADisplay) {
  // A fresh process: GTK must not have been initialised on a display before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 0 only when create() returned an error, and the text it printed to stderr must
  // match the pattern. A create() that succeeds, a crash and a different message therefore each
  // fail the test.
  EXPECT_EXIT(
      {
        g_unsetenv("DISPLAY");
        g_unsetenv("WAYLAND_DISPLAY");
        auto created = GtkWebShell::create();
        if (!created.ok()) std::fprintf(stderr, "%s\n", created.error().c_str());
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the death test's own child, ending here
        std::exit(created.ok() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "neither WAYLAND_DISPLAY nor DISPLAY is set");
}

TEST_F(ShellTest, AHiddenUndecoratedWindowLoadsItsPageButStaysUnmappedUntilShown) {
  WindowSpec s = desc("main", /*visible=*/false);
  s.decorations = false;
  ASSERT_TRUE(shell->create_window(s).ok());

  ASSERT_TRUE(wait_loaded("main"));
  EXPECT_EQ(*shell->url("main"), "veltara://app/index.html");
  EXPECT_EQ(run_js(view("main"), "return document.title;"), "start");
  EXPECT_FALSE(*shell->is_visible("main"));
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(shell->native_window("main"))));
  EXPECT_FALSE(gtk_window_get_decorated(shell->native_window("main")));

  ASSERT_TRUE(shell->show("main").ok());
  // The shell's answer changes with the call itself, but mapping needs the main loop to run, so
  // only the latter is polled.
  EXPECT_TRUE(*shell->is_visible("main"));
  EXPECT_TRUE(
      wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(shell->native_window("main"))); }));

  ASSERT_TRUE(shell->hide("main").ok());
  EXPECT_FALSE(*shell->is_visible("main"));
}

TEST_F(ShellTest, AVisibleWindowAppearsWithItsTitleAndInnerSize) {
  WindowSpec s = desc("splashscreen");
  s.resizable = false;
  ASSERT_TRUE(shell->create_window(s).ok());
  GtkWidget* window = GTK_WIDGET(shell->native_window("splashscreen"));
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(window); }));
  EXPECT_TRUE(*shell->is_visible("splashscreen"));
  EXPECT_EQ(*shell->title("splashscreen"), "Titre splashscreen");

  const int scale = gtk_widget_get_scale_factor(window);
  // The allocation settles only as the main loop turns, and it is in GTK's logical units, 500 by
  // 400 whatever the scale.
  ASSERT_TRUE(wait_until([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(window, &a);
    return a.width == 500 && a.height == 400;
  })) << "a window that cannot be resized still gets its requested size";
  const Size inner = *shell->inner_size("splashscreen");
  // inner_size() answers in physical pixels: at scale 2 the 500 by 400 window has to report 1000
  // by 800.
  EXPECT_EQ(inner.width, 500u * scale);
  EXPECT_EQ(inner.height, 400u * scale);

  ASSERT_TRUE(shell->set_title("splashscreen", "Veltara Lite").ok());
  EXPECT_EQ(*shell->title("splashscreen"), "Veltara Lite");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Veltara Lite");
}

// The check reads GTK's own drop target list for the web view, where null means that no drop types
// are registered. It runs after the load, so a registration made while the page loads would be
// noticed as well.
TEST_F(ShellTest, FilesDroppedOnAWindowNeverReachThePage) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(wait_loaded("main"));
  // WebKit registers its view as a drop target when it is built; the shell takes that away.
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(view("main"))), nullptr);
}

TEST_F(ShellTest, CreatingAWindowRejectsBadSpecs) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  WindowSpec empty = desc("");
  WindowSpec bad_url = desc("remote");
  bad_url.embedded = false;
  bad_url.page = "not a url";
  WindowSpec zero = desc("zero");
  zero.width = 0;
  WindowSpec orphan = desc("orphan");
  orphan.web_process_of = "absente";
  // Each spec has one defect: a label already in use, an empty label, a page that is no URL, a
  // width of 0, and a web_process_of naming a window that does not exist.
  for (const WindowSpec& s : {desc("main"), empty, bad_url, zero, orphan}) {
    EXPECT_FALSE(shell->create_window(s).ok()) << "label '" << s.label << "'";
  }
  EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
}

// The engine's web processes running below this test, by process id.
std::set<int> web_processes() {
  std::map<int, int> parents;
  std::set<int> engine;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; the text is then empty, the brackets
    // are not found and the entry is skipped.
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in brackets and may contain brackets itself, so it runs from the first
    // opening one to the last closing one: in "12 (a) b) S 7" the name is "a) b".
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skipping the bracket and the space after it leaves the state and the parent's id in front:
    // "S 7" gives state S and parent 7.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (state == 'Z') continue;
    const int pid = std::stoi(name);
    parents[pid] = parent;
    // Linux cuts the command name to 15 characters, which is why the prefix lacks its last letter.
    if (stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) engine.insert(pid);
  }
  std::set<int> below;
  for (const int pid : engine) {
    // Climbs from the engine process towards the root until it meets this test's process. Testing
    // contains() first keeps parents[p] from inserting entries, and ends the climb where a parent
    // was not read.
    for (int p = pid; p > 1 && parents.contains(p); p = parents[p]) {
      if (p == getpid()) {
        below.insert(pid);
        break;
      }
    }
  }
  return below;
}

TEST_F(ShellTest, AWindowMayRunItsPagesInAnotherWindowsWebProcess) {
  // The hidden window's page waits; the visible one, sharing its process, starts that process.
  ASSERT_TRUE(shell->create_window(desc("main", /*visible=*/false)).ok());
  WindowSpec splash = desc("splashscreen");
  splash.web_process_of = "main";
  // Taken after the main window was created but before the second one, so that whatever differs
  // later was started from here on.
  const std::set<int> before = web_processes();
  // Without a complaint of the toolkit's (a critical one ends the test here).
  const GLogLevelFlags fatal =
      g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
  ASSERT_TRUE(shell->create_window(splash).ok());
  g_log_set_always_fatal(fatal);
  ASSERT_TRUE(wait_loaded("splashscreen"));
  std::set<int> started;
  std::ranges::set_difference(web_processes(), before, std::inserter(started, started.end()));
  // Exactly one new process may appear for the second window; the main page has to join it below.
  ASSERT_EQ(started.size(), 1U);

  ASSERT_TRUE(shell->load_url("main", "veltara://app/index.html").ok());
  ASSERT_TRUE(wait_loaded("main"));
  EXPECT_EQ(run_js(view("main"), "return document.title;"), "start");
  std::set<int> now = web_processes();
  std::set<int> more;
  std::ranges::set_difference(now, before, std::inserter(more, more.end()));
  EXPECT_EQ(more, started) << "the main window's page started a process of its own";

  // Each keeps its own page script and bridge.
  EXPECT_EQ(run_js(view("splashscreen"), "return typeof window.veltaraShell.invoke;"), "function");
  EXPECT_EQ(run_js(view("main"), "return typeof window.veltaraShell.invoke;"), "function");
}

TEST_F(ShellTest, EveryWindowOperationOnAnUnknownLabelFails) {
  const std::string x = "absente";
  // Every call is made while this list is built, and each outcome is kept beside its name so that
  // a failure says which operation accepted the unknown label.
  const std::vector<std::pair<const char*, bool>> results = {
      {"show", shell->show(x).ok()},
      {"hide", shell->hide(x).ok()},
      {"close", shell->close(x).ok()},
      {"focus", shell->focus(x).ok()},
      {"minimize", shell->minimize(x).ok()},
      {"unminimize", shell->unminimize(x).ok()},
      {"is_visible", shell->is_visible(x).ok()},
      {"set_title", shell->set_title(x, "t").ok()},
      {"title", shell->title(x).ok()},
      {"url", shell->url(x).ok()},
      {"inner_size", shell->inner_size(x).ok()},
      {"outer_size", shell->outer_size(x).ok()},
      {"outer_position", shell->outer_position(x).ok()},
      {"set_inner_size", shell->set_inner_size(x, 10, 10).ok()},
      {"set_position", shell->set_position(x, 1, 1).ok()},
      {"center", shell->center(x).ok()},
      {"current_monitor", shell->current_monitor(x).ok()},
      {"set_zoom", shell->set_zoom(x, 1.0).ok()},
      {"eval", shell->eval(x, "1").ok()},
      {"emit_to", shell->emit_to(x, "e", "1").ok()},
      {"set_menu", shell->set_menu(x, {}).ok()},
      {"set_menu_item_label", shell->set_menu_item_label(x, "i", "t").ok()},
      {"set_menu_item_checked", shell->set_menu_item_checked(x, "i", true).ok()},
  };
  for (const auto& [name, ok] : results) EXPECT_FALSE(ok) << name;
  // native_window() hands back a bare pointer, so an unknown label shows as null instead of a
  // failed result.
  EXPECT_EQ(shell->native_window(x), nullptr);
}

TEST_F(ShellTest, MonitorsAreReportedInPhysicalPixelsWithAPrimaryOne) {
  const auto all = shell->monitors();
  ASSERT_FALSE(all.empty());
  GdkMonitor* first = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle area;
  gdk_monitor_get_geometry(first, &area);
  const int scale = gdk_monitor_get_scale_factor(first);
  // GDK gives the geometry in logical units: an area of 1920 by 1080 at scale 2 must be reported
  // as 3840 by 2160.
  EXPECT_EQ(all[0].width, static_cast<uint32_t>(area.width * scale));
  EXPECT_EQ(all[0].height, static_cast<uint32_t>(area.height * scale));
  EXPECT_EQ(all[0].scale, scale);

  const auto primary = shell->primary_monitor();
  ASSERT_TRUE(primary.has_value()) << "a display always has a primary monitor to offer";
  EXPECT_FALSE(primary->name.empty());

  ASSERT_TRUE(shell->create_window(desc("main", false)).ok());
  const auto current = shell->current_monitor("main");
  ASSERT_TRUE(current.ok());
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ((*current)->name, all[0].name);
}

TEST_F(ShellTest, WindowsAreCentredOnTheirMonitorAndCanBeMovedAndResized) {
  const Monitor monitor = shell->monitors().at(0);
  ASSERT_TRUE(shell->create_window(desc("main", false)).ok());
  // Centred at creation, before it is ever shown: the start-up fit relies on that.
  Position p = *shell->outer_position("main");
  // On a 1920 by 1080 monitor at 0,0 this gives 710 and 340. The cast keeps the subtraction
  // signed, so a monitor narrower than the window gives a negative offset instead of a wrapped
  // one.
  EXPECT_EQ(p.x, monitor.x + (static_cast<int32_t>(monitor.width) - 500) / 2);
  EXPECT_EQ(p.y, monitor.y + (static_cast<int32_t>(monitor.height) - 400) / 2);

  ASSERT_TRUE(shell->set_inner_size("main", 800, 600).ok());
  EXPECT_EQ(shell->inner_size("main")->width, 800u);
  ASSERT_TRUE(shell->center("main").ok());
  p = *shell->outer_position("main");
  EXPECT_EQ(p.x, monitor.x + (static_cast<int32_t>(monitor.width) - 800) / 2);

  ASSERT_TRUE(shell->show("main").ok());
  GtkWidget* window = GTK_WIDGET(shell->native_window("main"));
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(window); }));
  ASSERT_TRUE(shell->set_position("main", 10, 20).ok());
  // Moving a mapped window goes through the window system, so the new position is polled, not read
  // at once.
  ASSERT_TRUE(wait_until([&] {
    const Position now = *shell->outer_position("main");
    return now.x == 10 && now.y == 20;
  }));
  EXPECT_EQ(shell->outer_size("main")->width, 800u);

  // The page zoom changes the page's own idea of its width.
  ASSERT_TRUE(wait_loaded("main"));
  // innerWidth counts CSS pixels, so doubling the zoom halves it, for example from 800 to 400.
  const int before = std::stoi(run_js(view("main"), "return window.innerWidth;"));
  ASSERT_TRUE(shell->set_zoom("main", 2.0).ok());
  EXPECT_TRUE(wait_until(
      [&] { return std::stoi(run_js(view("main"), "return window.innerWidth;")) == before / 2; }));
  EXPECT_FALSE(shell->set_zoom("main", 0.0).ok());
}

TEST_F(ShellTest, CloseDestroysTheWindowAndReportsDestroyed) {
  ASSERT_TRUE(shell->create_window(desc("panneau-1")).ok());
  ASSERT_TRUE(shell->set_menu("panneau-1", {MenuNode::item("about", "À propos")}).ok());
  ASSERT_TRUE(wait_loaded("panneau-1"));
  bool window_gone = false, page_gone = false;
  // The watches go on before the close, because afterwards the label no longer leads to the window
  // or its view.
  watch_finalize(shell->native_window("panneau-1"), &window_gone);
  watch_finalize(view("panneau-1"), &page_gone);

  ASSERT_TRUE(shell->close("panneau-1").ok());
  // Finalisation is stronger than destruction: one leftover reference to either object keeps its
  // flag false and the wait fails.
  EXPECT_TRUE(wait_until([&] { return window_gone && page_gone; }))
      << "nothing keeps a closed window";
  EXPECT_FALSE(shell->has_window("panneau-1"));
  EXPECT_TRUE(saw("panneau-1", WindowEventKind::destroyed));
  EXPECT_FALSE(saw("panneau-1", WindowEventKind::close_requested))
      << "closing by the program is not a request";
  EXPECT_FALSE(shell->close("panneau-1").ok());
}

TEST_F(ShellTest, AWindowManagerCloseReachesTheHandlerWhichMayCancelIt) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  GtkWindow* window = shell->native_window("main");
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

  // First round: the request is reported and refused, so the window has to stay, still visible and
  // without a destroyed event.
  cancel_close = true;
  send_wm_delete(window);
  ASSERT_TRUE(wait_until([&] { return saw("main", WindowEventKind::close_requested); }));
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_TRUE(*shell->is_visible("main"));
  EXPECT_FALSE(saw("main", WindowEventKind::destroyed));

  cancel_close = false;
  // Without the clearing, the request recorded in the first round would satisfy the
  // close_requested check below.
  window_events.clear();
  send_wm_delete(window);
  ASSERT_TRUE(wait_until([&] { return saw("main", WindowEventKind::destroyed); }));
  EXPECT_TRUE(saw("main", WindowEventKind::close_requested));
  EXPECT_FALSE(shell->has_window("main"));
}

TEST_F(ShellTest, AHandlerMayCloseTheWindowFromItsOwnCloseRequest) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  GtkWindow* window = shell->native_window("main");
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  shell->set_window_event_handler([this](const std::string& label, const WindowEvent& e) {
    window_events.push_back({label, e.kind, e.focused});
    // close() is called for the request only; the other events, the destroyed one among them, are
    // just recorded. The window is thus closed while its own close request is still being handled.
    if (e.kind == WindowEventKind::close_requested) {
      EXPECT_TRUE(shell->close(label).ok());
    }
    return true;
  });
  send_wm_delete(window);
  ASSERT_TRUE(wait_until([&] { return saw("main", WindowEventKind::destroyed); }));
  EXPECT_FALSE(shell->has_window("main"));
}

TEST_F(ShellTest, FocusMovesBetweenWindowsAndIsReported) {
  ASSERT_TRUE(shell->create_window(desc("a")).ok());
  ASSERT_TRUE(shell->create_window(desc("b")).ok());
  ASSERT_TRUE(wait_until([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(shell->native_window("a"))) &&
           gtk_widget_get_mapped(GTK_WIDGET(shell->native_window("b")));
  }));
  const auto focused = [&](const std::string& label, bool value) {
    for (const auto& e : window_events) {
      if (e.label == label && e.kind == WindowEventKind::focus_changed && e.focused == value) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(shell->focus("a").ok());
  // Waiting here makes sure that the first window really holds the focus, so that moving it to the
  // second has to take it away.
  ASSERT_TRUE(wait_until([&] { return focused("a", true); }));
  ASSERT_TRUE(shell->focus("b").ok());
  EXPECT_TRUE(wait_until([&] { return focused("a", false) && focused("b", true); }));
}

TEST_F(ShellTest, DestroyingTheShellReleasesItsWindowsWithoutReportingEvents) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(shell->set_menu("main", {MenuNode::item("about", "À propos")}).ok());
  ASSERT_TRUE(wait_loaded("main"));
  bool window_gone = false, page_gone = false;
  watch_finalize(shell->native_window("main"), &window_gone);
  watch_finalize(view("main"), &page_gone);
  bool context_gone = false;
  watch_finalize(webkit_web_view_get_context(view("main")), &context_gone);
  // The views can no longer be looked up through the shell after this, which is why the three
  // watches are set before it.
  shell.reset();
  EXPECT_TRUE(wait_until([&] { return window_gone && page_gone && context_gone; }));
  EXPECT_FALSE(saw("main", WindowEventKind::destroyed));
}

TEST_F(ShellTest, PostRunsWorkOnTheUiThreadInOrder) {
  const auto ui = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      // i is captured by value because the loop may have moved on by the time the work runs; the
      // vectors are shared by reference.
      shell->post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  // The vectors need no lock: the worker only queues the work, which then fills them on this
  // thread while wait_until() turns the loop.
  worker.join();
  ASSERT_TRUE(wait_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (const auto& id : threads) EXPECT_EQ(id, ui);
}

TEST_F(ShellTest, RunReturnsTheStatusGivenToExit) {
  std::thread worker([&] { shell->post([&] { shell->exit(3); }); });
  EXPECT_EQ(shell->run(), 3);
  worker.join();

  // An exit requested before the loop runs ends it at once.
  shell->exit(4);
  // The second run() also shows that the loop can be started again and that the old status 3 is
  // not kept.
  EXPECT_EQ(shell->run(), 4);
}

TEST_F(ShellTest, TerminationSignalsReachTheHandlerOnTheUiThread) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    std::thread::id seen;
    // Set anew for each signal, since it captures this round's signal and seen by reference.
    shell->set_termination_handler([&] {
      seen = std::this_thread::get_id();
      shell->exit(signal);
    });
    // std::raise() signals the calling thread, so the signal arrives away from the UI thread and
    // the shell has to carry it over. It may come before run() starts and must not be lost.
    std::thread([signal] { std::raise(signal); }).join();
    EXPECT_EQ(shell->run(), signal);
    EXPECT_EQ(seen, std::this_thread::get_id());
  }
  // The last handler refers to variables of a finished loop round, so it must not stay installed.
  shell->set_termination_handler(nullptr);
}

// Exceptions thrown by the application's handlers never unwind through the toolkit's C frames:
// each is reported on the console, and the toolkit goes on as if the handler had said nothing.
TEST_F(ShellTest, HandlersThatThrowAreReportedAndTheShellCarriesOn) {
  std::mutex lock;
  std::string reported;
  // Text may be written from another thread than the one counting, so both sides take the lock.
  console::set_sink([&](console::Stream stream, std::string_view text) {
    std::lock_guard guard(lock);
    if (stream == console::Stream::err) reported += text;
  });
  // Takes the sink away on every way out, including an early return from an ASSERT. It is declared
  // after lock and reported, so it is destroyed before them and the sink is gone before the
  // variables it refers to.
  struct RealStreams {
    RealStreams() = default;
    RealStreams(const RealStreams&) = delete;
    RealStreams& operator=(const RealStreams&) = delete;
    ~RealStreams() { console::set_sink({}); }
  } restore;
  const auto reported_count = [&](const std::string& what) {
    std::lock_guard guard(lock);
    size_t count = 0;
    const std::string line = "[Shell] Gestionnaire en échec : " + what;
    for (size_t at = reported.find(line); at != std::string::npos;
         at = reported.find(line, at + 1)) {
      ++count;
    }
    return count;
  };
  // Other events can come in any number, so they throw a different text and leave the count for
  // the close request exact.
  shell->set_window_event_handler([](const std::string&, const WindowEvent& e) -> bool {
    if (e.kind == WindowEventKind::close_requested) throw std::runtime_error("fermeture");
    throw std::runtime_error("fenetre");
  });
  shell->set_menu_handler(
      [](const std::string&, const std::string&) { throw std::runtime_error("menu"); });
  // An int is no std::exception and has no message, so it leads to the general text awaited below.
  shell->set_termination_handler([] { throw 7; });
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(shell
                  ->set_menu("main", {MenuNode::submenu("menu_file", "Fichier",
                                                        {MenuNode::item("quit", "Quitter")})})
                  .ok());
  GtkWindow* window = shell->native_window("main");
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

  // Activating the item runs the handler within the call, so the report can be checked without
  // waiting.
  gtk_menu_item_activate(GTK_MENU_ITEM(find_menu_item(GTK_WIDGET(window), "Quitter")));
  EXPECT_EQ(reported_count("menu"), 1U);

  bool after = false;
  shell->post([] { throw std::runtime_error("tache"); });
  // Work runs in the order posted, so this flag shows both that the throwing task has run and that
  // the queue went on.
  shell->post([&] { after = true; });
  EXPECT_TRUE(wait_until([&] { return after; }));
  EXPECT_EQ(reported_count("tache"), 1U);

  std::thread([] { std::raise(SIGTERM); }).join();
  EXPECT_TRUE(wait_until([&] { return reported_count("exception inconnue") == 1; }));
  shell->set_termination_handler(nullptr);

  // A close request whose handler failed is not cancelled.
  send_wm_delete(window);
  EXPECT_TRUE(wait_until([&] { return !shell->has_window("main"); }));
  EXPECT_EQ(reported_count("fermeture"), 1U);
}

}  // namespace
}  // namespace veltara::platform::gtk::testing
