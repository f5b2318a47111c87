/*
 * Runs Application::start on fakes and checks what start-up leaves behind: the windows and their
 * order, log lines, titles, replies through the bridge, and which failures end it. Tests prepare
 * the fakes first (a registry value, a manifest, failures by operation), then set hooks on the
 * Application, then call start, which already uses them. Afterwards they drive the shell as a user
 * or a page would, and compare its recorded operations and the captured console with what is
 * expected.
 */
#include "main/app/application.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"
#include "fake_platform.hpp"
#include "fake_processes.hpp"
#include "fake_webshell.hpp"
#include "main/assets/embedded.hpp"
#include "main/runtime/boot_trace.hpp"

namespace veltara::app {
namespace {

using fakes::CapturedConsole;
using Op = fakes::FakeWebShell::Op;

// One shell serves the whole test, so its list of operations runs from the first call of start.
// With no manifest beside the executable and nothing in the registry, the edition is Veltara and
// the language French.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boot::reset_for_tests();
    env.vars["LOCALAPPDATA"] = (dir / "local").string();
    env.exe = dir / "app" / "veltara";
    std::filesystem::create_directories(dir / "app");
  }
  void TearDown() override { boot::reset_for_tests(); }

  // The asset list is empty, so these tests check the addresses windows are given, not the content
  // of the pages. The test that needs the pages' colours builds its Application with the embedded
  // assets instead.
  Application make() { return Application({env, registry, http, processes_unused(), random}, {}); }
  static platform::Processes& processes_unused() {
    // This object is shared by the tests of this fixture and outlives each of them, so nothing
    // should rely on what it has recorded. Its two settings are put back on each call.
    static testing::RecordingProcesses processes;
    // Tests that leave start_backend_thread alone depend on this: an attempt to spawn a process is
    // refused, and the port counts as owned by nobody.
    processes.spawn_error = "not in this test";
    processes.owner = [] { return platform::PortOwner::nobody; };
    return processes;
  }

  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeRegistry registry;
  fakes::FakeHttpClient http;
  fakes::FakeRandom random;
  fakes::FakeWebShell shell;
};

TEST_F(StartupTest, OpensTheHiddenMainWindowAndTheVisibleSplashInOrder) {
  CapturedConsole console;
  Application app = make();
  bool thread_started = false;
  // The checks inside the hook prove an order: by the time the backend thread is launched, the
  // token, the language and the network mode are already settled.
  app.start_backend_thread = [&](Application& a) -> Result<void> {
    thread_started = true;
    EXPECT_EQ(a.security_token().size(), 43u);
    EXPECT_EQ(a.language(), "fr");
    EXPECT_EQ(a.network_mode(), "standard");
    return {};
  };
  ASSERT_TRUE(app.start(shell).ok());
  EXPECT_TRUE(thread_started);

  const auto main = shell.window("main");
  ASSERT_TRUE(main);
  // The main window is created first but stays hidden; the splash is what the user sees until the
  // main one is shown.
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->desc.decorations);
  EXPECT_TRUE(main->desc.resizable);
  EXPECT_TRUE(main->desc.centered);
  EXPECT_EQ(main->desc.width, 1400);
  EXPECT_EQ(main->desc.height, 900);
  EXPECT_EQ(main->url, "veltara://app/index.html");
  EXPECT_EQ(main->title, "Veltara");

  const auto splash = shell.window("splashscreen");
  ASSERT_TRUE(splash);
  EXPECT_TRUE(splash->visible);
  EXPECT_FALSE(splash->desc.decorations);
  EXPECT_FALSE(splash->desc.resizable);
  EXPECT_EQ(splash->desc.width, 500);
  EXPECT_EQ(splash->desc.height, 400);
  // In the configured language and the page's own colour from the first frame.
  EXPECT_EQ(splash->url, "veltara://app/splash_veltara.html?lang=fr");
  EXPECT_EQ(splash->title, "Veltara");
  // Its page runs in the main window's engine process, up and warm when the backend's page loads.
  EXPECT_EQ(splash->desc.web_process_of, "main");

  // The full list is compared, so an extra operation fails the test as much as a missing one. The
  // main window has to come before the splash, which names it as the owner of its web process.
  EXPECT_EQ(shell.ops(),
            (std::vector<Op>{{fakes::OpKind::set_tray, "", "Veltara"},
                             {fakes::OpKind::create, "main", "veltara://app/index.html"},
                             {fakes::OpKind::set_menu, "main", "18"},
                             {fakes::OpKind::create, "splashscreen",
                              "veltara://app/splash_veltara.html?lang=fr"},
                             {fakes::OpKind::set_title, "main", "Veltara"}}));
  const auto out = console.out_lines();
  const std::vector<std::string> expected_in_order = {
      "[Config] Aucun config.json, creation du defaut (fr)", "[Startup] Language: fr",
      "[Splash] Chargement : splash_veltara.html", "[Security] Token de securite genere",
      "[Config] Loaded from registry: language=fr"};
  // Each search begins at the previous match, so other lines may lie in between but these five
  // must keep their order.
  auto it = out.begin();
  for (const auto& line : expected_in_order) {
    it = std::find(it, out.end(), line);
    ASSERT_NE(it, out.end()) << "missing or out of order: " << line;
  }
  // The log announces that a token was generated, but its value must reach neither output stream.
  EXPECT_EQ(console.out().find(app.security_token()), std::string::npos);
  EXPECT_EQ(console.err().find(app.security_token()), std::string::npos);
}

TEST_F(StartupTest, WindowsOpenInThePagesOwnColourAndTheSplashInTheConfiguredLanguage) {
  // The value has to be in place before start, which reads it there; it wins over the French of a
  // fresh installation.
  registry.set(platform::Registry::Hive::current_user, "Software\\Veltara", "Language", "en");
  CapturedConsole console;
  Application app({env, registry, http, processes_unused(), random}, assets::embedded_assets());
  ASSERT_TRUE(app.start(shell).ok());
  EXPECT_EQ(shell.window("splashscreen")->url, "veltara://app/splash_veltara.html?lang=en");
  EXPECT_EQ(shell.window("splashscreen")->desc.background, "#0a0e1a");  // the dark theme's
  // The main window is drawn in the edition's colours before its page paints, never in the
  // loader page's default white.
  EXPECT_EQ(shell.window("main")->desc.background, "#0a0e1a");
}

TEST_F(StartupTest, TheEditionNamesTheSplashPageAndTheTitles) {
  // The manifest is read from the executable's folder. Each field has its own use: the id goes
  // into the splash page's name, display_name into both titles, and appdata_subdir into the folder
  // that holds the log.
  dir.write("app/edition_manifest.json",
            R"({"id":"garrant","display_name":"Garrant","appdata_subdir":"Garrant"})");
  CapturedConsole console;
  Application app = make();
  ASSERT_TRUE(app.start(shell).ok());
  EXPECT_EQ(shell.window("splashscreen")->url, "veltara://app/splash_garrant.html?lang=fr");
  EXPECT_EQ(shell.window("splashscreen")->title, "Garrant");
  EXPECT_EQ(shell.window("main")->title, "Garrant");
  const std::string log = fakes::read_file(dir / "local/Garrant/logs/boot.log");
  // Finding the text at offset 8 shows that this is the log's first entry, with eight characters
  // of time stamp before the unit. Lines end in CR LF whatever the platform.
  EXPECT_EQ(log.find(" ms] boot_trace_init\r\n"), 8u) << log;
  EXPECT_NE(log.find(" ms] before_load_config\r\n"), std::string::npos);
  EXPECT_NE(log.find(" ms] after_load_config\r\n"), std::string::npos);
}

TEST_F(StartupTest, ASplashWindowThatCannotBeCreatedAbandonsStartUp) {
  // Failures are set by kind of operation, not by window, so creating the main window fails here
  // too. The thread hook must stay untouched: a start that gave up must not leave a backend
  // running.
  shell.failures[fakes::OpKind::create] = "no display";
  CapturedConsole console;
  Application app = make();
  bool thread_started = false;
  app.start_backend_thread = [&](Application&) -> Result<void> {
    thread_started = true;
    return {};
  };
  EXPECT_FALSE(app.start(shell).ok());
  EXPECT_FALSE(thread_started);
}

// A title is not worth losing the start for: the error goes to the log, with the shell's own text,
// and start still succeeds.
TEST_F(StartupTest, AFailedMainTitleIsReportedAndStartUpGoesOn) {
  shell.failures[fakes::OpKind::set_title] = "boom";
  CapturedConsole console;
  Application app = make();
  ASSERT_TRUE(app.start(shell).ok());
  EXPECT_NE(console.err().find("[Edition] Echec set_title fenetre principale : boom\n"),
            std::string::npos);
}

TEST_F(StartupTest, ServesTheEmbeddedPagesThroughTheShell) {
  CapturedConsole console;
  Application app = make();
  ASSERT_TRUE(app.start(shell).ok());
  // An answer of 400 to a path that climbs out of the root shows that requests reach the
  // application's handler, even with no asset embedded.
  const auto r = shell.fetch_asset("/../secret");
  EXPECT_EQ(r.status, 400);
}

TEST_F(StartupTest, WiresTheBridgeTheMenuAndTheCloseHandling) {
  CapturedConsole console;
  Application app = make();
  // The two hooks record instead of acting, so the menu's way out (exit_now) can be told from the
  // close button's (stop_backend, then the shell's exit status).
  std::vector<int> exits;
  app.exit_now = [&](int status) { exits.push_back(status); };
  int stops = 0;
  app.stop_backend = [&](Application&) { ++stops; };
  ASSERT_TRUE(app.start(shell).ok());

  // The second and third messages ask for the same token: the splash is refused, the main window
  // gets it. These commands answer during send_message, so the replies can be read at once and in
  // order.
  shell.send_message(
      {"main", "http://localhost:8001", true, R"({"id":1,"name":"app_version","args":{}})"});
  shell.send_message(
      {"splashscreen", "veltara://app", true, R"({"id":2,"name":"get_security_token","args":{}})"});
  shell.send_message(
      {"main", "http://localhost:8001", true, R"({"id":3,"name":"get_security_token","args":{}})"});
  const auto replies = shell.replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], R"({"id":1,"ok":true,"value":"2.0.0"})");
  EXPECT_NE(replies[1].find(R"("ok":false)"), std::string::npos);
  // The refusal itself must not carry the token in its text.
  EXPECT_EQ(replies[1].find(app.security_token()), std::string::npos);
  EXPECT_EQ(replies[2], R"({"id":3,"ok":true,"value":")" + app.security_token() + "\"}");

  shell.click_menu("main", "quit");
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(stops, 0);  // the menu's quit leaves the backend running

  // request_close returns false when the close is let through. Closing the splash stops nothing,
  // so the single stop counted below belongs to the main window.
  EXPECT_FALSE(shell.request_close("splashscreen"));  // not intercepted
  EXPECT_FALSE(shell.request_close("main"));          // a fresh installation quits
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(shell.exit_status(), 0);
}

TEST_F(StartupTest, TerminationSignalsTakeTheQuitPath) {
  CapturedConsole console;
  Application app = make();
  int stops = 0;
  app.stop_backend = [&](Application&) { ++stops; };
  ASSERT_TRUE(app.start(shell).ok());
  // The outcome is the same as closing the main window on a fresh installation: the backend is
  // stopped once and the shell exits with status 0.
  shell.terminate_signal();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(shell.exit_status(), 0);
}

}  // namespace
}  // namespace veltara::app

namespace veltara::app {
namespace {

TEST_F(StartupTest, ABackendThreadThatCannotStartAbandonsStartUpWithItsError) {
  CapturedConsole console;
  Application app = make();
  // The windows are already open at this point, yet start must still fail, and pass the hook's
  // error on unchanged.
  app.start_backend_thread = [](Application&) -> Result<void> { return make_error("no thread"); };
  const auto started = app.start(shell);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "no thread");
}

}  // namespace
}  // namespace veltara::app
