// How the application wires panels, scale and the page's window controls into the shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "capture.hpp"
#include "fake_platform.hpp"
#include "fake_processes.hpp"
#include "fake_webshell.hpp"
#include "main/app/application.hpp"
#include "main/runtime/boot_trace.hpp"

namespace veltara::app {
namespace {

using fakes::CapturedConsole;

// Starts a full Application on one fake shell and sends it what pages, users and crashing web
// processes would. The shell is a member and the Application a local of each test, so the
// Application is destroyed first.
class WindowsWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boot::reset_for_tests();
    env.vars["LOCALAPPDATA"] = (dir / "local").string();
    env.exe = dir / "app" / "veltara";
    std::filesystem::create_directories(dir / "app");
  }
  void TearDown() override { boot::reset_for_tests(); }

  std::unique_ptr<Application> start() {
    // The types are spelled out because make_unique forwards its arguments and cannot deduce
    // anything from bare braces.
    auto app = std::make_unique<Application>(Services{env, registry, http, processes, random},
                                             std::span<const assets::EmbeddedAsset>{});
    // Set before start so that no way of quitting can miss it. The hook counts in the fixture, so
    // the Application must not outlive it.
    app->stop_backend = [this](Application&) { ++stops; };
    EXPECT_TRUE(app->start(shell).ok());
    return app;
  }
  // A page's call and its reply; task commands answer from the task pool, so wait for it.
  std::string call(const std::string& label, const std::string& name,
                   const std::string& args = "{}") {
    // Counted before sending, because a command may answer inside send_message; counting
    // afterwards would miss that reply and wait in vain. The arguments are pasted in as raw JSON,
    // so they must already be valid.
    const size_t before = shell.replies().size();
    shell.send_message({label, "http://localhost:8001", true,
                        R"({"id":7,"name":")" + name + R"(","args":)" + args + "}"});
    // The limit turns a command that never answers into "(no reply)" instead of a test that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shell.replies().size() == before && std::chrono::steady_clock::now() < deadline) {
      shell.drain();  // this thread is the fake's UI thread: run what tasks posted to it
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto replies = shell.replies();
    // Each call uses id 7, so replies cannot be told apart by it. Taking the last one is right as
    // long as one call is under way at a time.
    return replies.size() > before ? replies.back() : "(no reply)";
  }
  // This creates the window on the shell directly, behind the application's back, which gives a
  // label the application never opened itself.
  void open_backend_page(const std::string& label) {
    platform::WindowSpec desc;
    desc.label = label;
    desc.page = "http://localhost:8001/";
    desc.embedded = false;
    ASSERT_TRUE(shell.create_window(desc).ok());
  }

  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeRegistry registry;
  fakes::FakeHttpClient http;
  // Built by a lambda called on the spot, so the settings are in place before SetUp and each test
  // has its own copy: spawning is refused and the port is owned by nobody.
  testing::RecordingProcesses processes = [] {
    testing::RecordingProcesses p;
    p.spawn_error = "not in this test";
    p.owner = [] { return platform::PortOwner::nobody; };
    return p;
  }();
  fakes::FakeRandom random;
  fakes::FakeWebShell shell;
  // Counts the stops of the backend over the whole test, including those of a second Application
  // that is given the same hook.
  int stops = 0;
};

TEST_F(WindowsWiringTest, SetUpFitsThenZoomsTheMainWindowAfterItsTitle) {
  // The list is read during start, so it has to be set before. The 1400x900 window does not fit
  // this screen and is cut to 1326x728, the screen less 40 in each direction.
  shell.monitor_list = {{"M", 0, 0, 1366, 768, 1.0}};
  CapturedConsole console;
  auto app = start();
  EXPECT_NE(console.out().find("[Échelle] Fenêtre 1400x900 ramenée à 1326x728 (écran 1366x768 à "
                               "100 %)\n[Échelle] Écran 1366x768 à 100 %, facteur 1.00\n"),
            std::string::npos)
      << console.out();
  std::vector<fakes::OpKind> kinds;
  for (const auto& op : shell.ops()) {
    // Creation and menu are left out, as they come before the fitting; what remains is the order
    // in which title, size and centring are applied.
    if (op.label == "main" && op.kind != fakes::OpKind::create &&
        op.kind != fakes::OpKind::set_menu)
      kinds.push_back(op.kind);
  }
  EXPECT_EQ(kinds,
            (std::vector<fakes::OpKind>{fakes::OpKind::set_title, fakes::OpKind::set_inner_size,
                                        fakes::OpKind::center}));
  // At a factor of 1.00 the zoom is left alone: no operation at all, not one that sets it to 1.
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::set_zoom).empty());

  // The second case needs its own shell, since the first one's operations would mix with it. The
  // zoom comes out at 0.8, below one although the screen's scale is above it, and goes to the main
  // window alone.
  fakes::FakeWebShell scaled;
  scaled.monitor_list = {{"M", 0, 0, 1920, 1080, 1.5}};
  Application other(Services{env, registry, http, processes, random}, {});
  ASSERT_TRUE(other.start(scaled).ok());
  ASSERT_EQ(scaled.ops_of(fakes::OpKind::set_zoom).size(), 1u);
  EXPECT_EQ(scaled.ops_of(fakes::OpKind::set_zoom)[0].label, "main");
  EXPECT_DOUBLE_EQ(scaled.window("main")->zoom, 0.8);
}

TEST_F(WindowsWiringTest, PanelCommandsAndTheClosedEventGoThroughTheBridge) {
  auto app = start();
  // call() sends the backend's origin for any label, so the refusal below can only come from the
  // label.
  open_backend_page("main-page-check");  // a window outside the allowed labels
  EXPECT_NE(call("main-page-check", "fenetres_panneaux_lister").find("Commande refusee"),
            std::string::npos);
  EXPECT_EQ(call("main", "fenetre_panneau_ouvrir", R"({"panneaux":["carte","légende"]})"),
            R"({"id":7,"ok":true,"value":"panneau-1"})");
  // The panel names are joined with a comma and percent-encoded as one parameter: the comma
  // becomes %2C, and é, two bytes in UTF-8, becomes %C3%A9.
  EXPECT_EQ(shell.window("panneau-1")->url,
            "http://localhost:8001/static/panneau_detache.html?p=carte%2Cl%C3%A9gende");
  // The panel's page may call commands like the main page.
  EXPECT_EQ(call("panneau-1", "fenetres_panneaux_lister"),
            R"({"id":7,"ok":true,"value":["panneau-1"]})");

  // The close is let through, and the main page is told about it by an event that carries the
  // label and the last geometry. The recorded argument is the event's name, a space, then its
  // JSON.
  EXPECT_FALSE(shell.request_close("panneau-1"));
  const auto emits = shell.ops_of(fakes::OpKind::emit);
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].label, "main");
  EXPECT_EQ(emits[0].arg,
            R"(fenetre-panneau-fermee {"label":"panneau-1","geometrie":[0,0,520,760]})");
  EXPECT_FALSE(shell.has_window("panneau-1"));
  // Closing a panel must not be taken for closing the application.
  EXPECT_FALSE(shell.exited());
}

// Window commands carry no target: they act on the window whose page sent them.
TEST_F(WindowsWiringTest, ThePageControlsItsOwnWindowAndCloseTakesTheCloseBehaviour) {
  auto app = start();
  // start leaves the main window hidden, so it is shown first, as it would be when a user clicks
  // its buttons.
  ASSERT_TRUE(shell.show("main").ok());
  EXPECT_EQ(call("main", "window.minimize"), R"({"id":7,"ok":true,"value":null})");
  EXPECT_TRUE(shell.window("main")->minimized);
  call("main", "window.toggle_maximize");
  EXPECT_TRUE(shell.window("main")->maximized);
  call("main", "window.start_dragging");
  EXPECT_EQ(shell.ops_of(fakes::OpKind::start_dragging).back().label, "main");
  // Refused where commands are refused.
  EXPECT_NE(call("splashscreen", "window.close").find("Commande refusee"), std::string::npos);

  // The choice is changed twice while the application runs, and the next close follows it each
  // time, so it is looked up at the close and not remembered from start-up. With "zone" the window
  // stays and the backend keeps running.
  ASSERT_TRUE(app->ui_state_file().set_close_behavior("zone").ok());
  // Captured from here on, so the line looked for below belongs to this close and not to start-up.
  CapturedConsole console;
  call("main", "window.close");
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_EQ(stops, 0);
  EXPECT_NE(console.out().find("[App] Fermeture interceptée"), std::string::npos);

  // The same command now quits: one stop of the backend and exit status 0.
  ASSERT_TRUE(app->ui_state_file().set_close_behavior("quitter").ok());
  call("main", "window.close");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(shell.exit_status(), 0);
}

TEST_F(WindowsWiringTest, AWindowWhosePageKeepsCrashingEndsOnTheStoppedPageWhoseButtonsWork) {
  auto app = start();
  // Puts the window on the backend's page, the address that the reloads must return to. This step
  // is not counted among the load_url operations.
  shell.commit_load("main", "http://localhost:8001/");
  // Unlike call(), this gives no origin: the message comes from whatever page the window is on,
  // which is what decides between the stopped page and the backend's. It does not wait, so it
  // suits commands that answer at once.
  const auto from_page = [&](const std::string& label, const std::string& name) {
    const size_t before = shell.replies().size();
    shell.page_call(label, R"({"id":7,"name":")" + name + R"(","args":{}})");
    const auto replies = shell.replies();
    return replies.size() > before ? replies.back() : "(no reply)";
  };
  // Keeps one window's addresses in the order they were loaded.
  const auto loads = [&](const std::string& label) {
    std::vector<std::string> urls;
    for (const auto& op : shell.ops_of(fakes::OpKind::load_url)) {
      if (op.label == label) urls.push_back(op.arg);
    }
    return urls;
  };
  CapturedConsole console;
  // Four ends in quick succession: the first three each reload the page, the fourth gives up and
  // loads the stopped page. Its controls=1 is there because the main window has no frame of its
  // own.
  for (int i = 0; i < 4; ++i) shell.end_web_process("main");
  EXPECT_EQ(loads("main"),
            (std::vector<std::string>{
                "http://localhost:8001/", "http://localhost:8001/", "http://localhost:8001/",
                "veltara://app/stopped.html?lang=fr&edition=veltara&controls=1"}));
  // All four ends are logged, including the one that is not followed by a reload.
  const auto lines = console.out_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("[App] Processus web de la fenetre « main »");
                          }),
            4)
      << console.out();
  EXPECT_FALSE(shell.exited());
  EXPECT_EQ(stops, 0) << "the backend keeps running";

  // The stopped page: its title bar's controls and its buttons, nothing else.
  EXPECT_EQ(from_page("main", "window.minimize"), R"({"id":7,"ok":true,"value":null})");
  EXPECT_TRUE(shell.window("main")->minimized);
  // The same window and label could ask for the token from the backend's page; on the stopped page
  // it is refused.
  EXPECT_NE(from_page("main", "get_security_token").find("Commande refusee"), std::string::npos);
  // The reload goes back to the backend's address, not to the stopped page the window is on, so
  // that address must be kept while the stopped page is shown.
  EXPECT_EQ(from_page("main", "page.reload"), R"({"id":7,"ok":true,"value":null})");
  EXPECT_EQ(loads("main").back(), "http://localhost:8001/");
  // From the backend's page, the stopped page's buttons are refused.
  shell.send_message({"main", "http://localhost:8001", true,
                      R"({"id":8,"name":"app.quit","args":{}})", true, "http://localhost:8001/"});
  EXPECT_NE(shell.replies().back().find("Commande refusee"), std::string::npos);

  shell.end_web_process("main");  // still within the minute: the stopped page at once
  // The reload by hand did not clear the count: this fifth end gets no new round of three reloads.
  EXPECT_EQ(loads("main").back(), "veltara://app/stopped.html?lang=fr&edition=veltara&controls=1");
  // Quitting from the stopped page takes the full path, with one stop of the backend, although the
  // page that asked is not the backend's.
  from_page("main", "app.quit");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(shell.exit_status(), 0);
}

TEST_F(WindowsWiringTest, APanelsPageIsReloadedAndItsStoppedPageHasTheWindowsOwnFrame) {
  auto app = start();
  ASSERT_EQ(call("main", "fenetre_panneau_ouvrir", R"({"panneaux":["carte"]})"),
            R"({"id":7,"ok":true,"value":"panneau-1"})");
  // Noted before the crashes, because the last of them changes the window's address.
  const std::string page = shell.window("panneau-1")->url;
  for (int i = 0; i < 4; ++i) shell.end_web_process("panneau-1");
  std::vector<std::string> urls;
  // Not filtered by label, so the comparison also proves that the main window was left alone. A
  // panel's stopped page gets no controls parameter, as its window is already framed.
  for (const auto& op : shell.ops_of(fakes::OpKind::load_url)) urls.push_back(op.arg);
  EXPECT_EQ(urls, (std::vector<std::string>{page, page, page,
                                            "veltara://app/stopped.html?lang=fr&edition=veltara"}));
}

TEST_F(WindowsWiringTest, WithoutATrayHostClosingTheLoneSplashQuits) {
  // With the main window still hidden and no tray icon to reach it by, closing the splash would
  // leave a running program nobody can see; that is why it quits.
  shell.tray_host = false;
  auto app = start();
  CapturedConsole console;
  EXPECT_FALSE(shell.request_close("splashscreen"));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(shell.exit_status(), 0);
}

// Each half takes away one of the two conditions for quitting: first a tray is there while the
// main window is hidden, then the tray is gone but the main window is visible.
TEST_F(WindowsWiringTest, WithATrayHostOrAVisibleMainWindowClosingTheSplashLeavesTheRunAlone) {
  auto app = start();
  EXPECT_FALSE(shell.request_close("splashscreen"));
  EXPECT_FALSE(shell.exited());

  fakes::FakeWebShell no_tray;
  no_tray.tray_host = false;
  Application other(Services{env, registry, http, processes, random}, {});
  // Both applications count in the same variable, so the zero checked at the end covers the two of
  // them.
  other.stop_backend = [this](Application&) { ++stops; };
  ASSERT_TRUE(other.start(no_tray).ok());
  ASSERT_TRUE(no_tray.show("main").ok());
  EXPECT_FALSE(no_tray.request_close("splashscreen"));
  EXPECT_FALSE(no_tray.exited());
  EXPECT_EQ(stops, 0);
}

TEST_F(WindowsWiringTest, TheTableHoldsTheCatalogueAndThePagesWindowControls) {
  auto app = start();
  std::set<std::string> names;
  // Sorted into a set because the order of registration does not matter. The comparison at the end
  // is exact: a command added to or dropped from the dispatcher has to be changed here too.
  for (const auto& c : app->dispatcher()->commands()) names.insert(c.name);
  std::set<std::string> expected = {"menu_conditions",
                                    "sync_panel_checks",
                                    "read_text_file",
                                    "write_text_file",
                                    "set_app_language",
                                    "get_app_language",
                                    "relaunch_app",
                                    "get_security_token",
                                    "get_pending_authorizations",
                                    "resolve_authorization",
                                    "get_api_access_config",
                                    "set_api_access_mode",
                                    "revoke_api_client",
                                    "is_dev_mode",
                                    "list_known_editions",
                                    "switch_edition",
                                    "current_edition_info",
                                    "qel_info",
                                    "qel_epingler",
                                    "qel_bases",
                                    "phreeqc_chemin",
                                    "app_version",
                                    "get_minimize_to_tray",
                                    "set_minimize_to_tray",
                                    "get_close_behavior_asked",
                                    "set_close_behavior_asked",
                                    "reset_close_behavior_asked",
                                    "get_close_behavior",
                                    "set_close_behavior",
                                    "get_network_mode",
                                    "clear_local_cache",
                                    "fenetres_panneaux_lister",
                                    "fenetre_panneau_geometrie",
                                    "ecrans_lister",
                                    "echelle_info",
                                    "echelle_definir",
                                    "fenetre_panneau_ouvrir",
                                    "fenetre_panneau_fermer",
                                    "fenetre_panneau_deplacer",
                                    "qel_verifier",
                                    "qel_executer",
                                    "qel_interrompre",
                                    "qel_formater",
                                    "qel_expliquer"};
  // A set silently drops a name listed twice, so the count is checked separately from the content.
  // The six controls then bring the total to 50.
  EXPECT_EQ(expected.size(), 44u);
  for (const char* control : {"window.minimize", "window.toggle_maximize", "window.close",
                              "window.start_dragging", "page.reload", "app.quit"}) {
    expected.insert(control);
  }
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace veltara::app
