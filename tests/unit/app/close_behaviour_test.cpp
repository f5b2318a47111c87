/*
 * Drives MainWindowControl with window and tray events on an in-memory window system and checks
 * what a close request does. The saved close behaviour, read from a UI state file in a temporary
 * folder, chooses between stopping the backend and exiting, and keeping the backend while the
 * window is hidden or minimised. Tests look at the window state, the count of backend stops, the
 * exit status and the exact console text.
 */
#include "main/app/close_behaviour.hpp"
#include "main/app/tray_menu.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"
#include "fake_webshell.hpp"

namespace veltara::app {
namespace {

using fakes::CapturedConsole;
using platform::TrayEvent;
using platform::TrayEventKind;
using platform::WindowEvent;
using platform::WindowEventKind;

class CloseBehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WindowSpec main;
    main.label = "main";
    main.visible = true;
    ASSERT_TRUE(shell.create_window(main).ok());
  }
  // The stop callback only counts, and the clock is constant so that diagnostic lines can be
  // compared whole. The callback captures this fixture, so the control must not outlive it.
  MainWindowControl control() {
    return MainWindowControl(shell, ui_state, {[this] { ++stops; }, [] { return "12:00:00.000"; }});
  }
  fakes::TempDir dir;
  // Built from `dir`, so it has to stay declared after it: members are initialised in declaration
  // order.
  settings::UiStateFile ui_state{dir / "ui_state.json"};
  fakes::FakeWebShell shell;
  int stops = 0;
};

TEST_F(CloseBehaviourTest, AFreshInstallationStopsTheBackendAndExits) {
  CapturedConsole console;
  auto c = control();
  // No state file has been written here, so this is the default behaviour. False means the close
  // was not intercepted; the "zone" tests get true.
  EXPECT_FALSE(c.on_main_window_event({WindowEventKind::close_requested}));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(shell.exit_status(), 0);
  EXPECT_EQ(console.err(), "[Diagnostic] CloseRequested recu a 12:00:00.000\n");
  EXPECT_EQ(console.out(), "[App] Fermeture demandée - arrêt du backend...\n");
}

TEST_F(CloseBehaviourTest, ZoneHidesTheWindowAndKeepsTheBackend) {
  ASSERT_TRUE(ui_state.set_close_behavior("zone").ok());
  CapturedConsole console;
  auto c = control();
  EXPECT_TRUE(c.on_main_window_event({WindowEventKind::close_requested}));
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(shell.exited());
  EXPECT_EQ(console.out(), "[App] Fermeture interceptée : fenêtre masquée, backend conservé\n");
  EXPECT_EQ(console.err(), "[Diagnostic] CloseRequested recu a 12:00:00.000\n");

  // Either click on the icon brings it back, restored and focused.
  for (auto kind : {TrayEventKind::left_click, TrayEventKind::double_click}) {
    // Put back before each click, so the double click can't pass on what the left click restored.
    ASSERT_TRUE(shell.hide("main").ok());
    ASSERT_TRUE(shell.minimize("main").ok());
    c.on_tray_event({kind, ""});
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_FALSE(shell.window("main")->minimized);
    EXPECT_TRUE(shell.window("main")->focused);
  }
  // The final state can't show the order of the calls, so the last three operations are compared:
  // unminimize, show, then focus.
  const auto ops = shell.ops();
  EXPECT_EQ((std::vector<fakes::OpKind>{ops[ops.size() - 3].kind, ops[ops.size() - 2].kind,
                                        ops.back().kind}),
            (std::vector<fakes::OpKind>{fakes::OpKind::unminimize, fakes::OpKind::show,
                                        fakes::OpKind::focus}));
}

TEST_F(CloseBehaviourTest, WithoutATrayHostZoneMinimisesInstead) {
  ASSERT_TRUE(ui_state.set_close_behavior("zone").ok());
  // With no tray host there would be no icon to bring a hidden window back, so it stays visible
  // and is minimised.
  shell.tray_host = false;
  CapturedConsole console;
  auto c = control();
  EXPECT_TRUE(c.on_main_window_event({WindowEventKind::close_requested}));
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->minimized);
}

TEST_F(CloseBehaviourTest, TheTrayMenuOpensOrQuits) {
  EXPECT_EQ(tray_menu().size(), 3u);
  EXPECT_EQ(tray_menu()[0].label, "Ouvrir Veltara");
  EXPECT_EQ(tray_menu()[2].id, "plateau_quitter");
  EXPECT_EQ(tray_menu()[2].label, "Quitter");
  CapturedConsole console;
  auto c = control();
  ASSERT_TRUE(shell.minimize("main").ok());
  // Neither a right click nor an unknown menu id may restore the window, which is why it was
  // minimised first.
  c.on_tray_event({TrayEventKind::right_click, ""});
  c.on_tray_event({TrayEventKind::menu_item, "unknown"});
  EXPECT_TRUE(shell.window("main")->minimized);
  c.on_tray_event({TrayEventKind::menu_item, "plateau_ouvrir"});
  EXPECT_FALSE(shell.window("main")->minimized);
  EXPECT_FALSE(shell.exited());
  c.on_tray_event({TrayEventKind::menu_item, "plateau_quitter"});
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(shell.exit_status(), 0);
  EXPECT_EQ(console.out(), "[App] Quitter demande depuis la zone de notification\n");
}

TEST_F(CloseBehaviourTest, OtherEventsOnlyWriteTheirDiagnostics) {
  CapturedConsole console;
  auto c = control();
  // A false result leaves the event to take its normal course, and the stop count below confirms
  // that even a destroyed window doesn't stop the backend from here.
  EXPECT_FALSE(c.on_main_window_event({WindowEventKind::focus_changed, true}));
  EXPECT_FALSE(c.on_main_window_event({WindowEventKind::focus_changed, false}));
  EXPECT_FALSE(c.on_main_window_event({WindowEventKind::destroyed}));
  EXPECT_EQ(console.err(),
            "[Diagnostic] Focused=true a 12:00:00.000\n[Diagnostic] Focused=false a "
            "12:00:00.000\n[Diagnostic] Destroyed recu a 12:00:00.000\n");
  EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace veltara::app
