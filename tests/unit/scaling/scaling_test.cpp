#include "main/scaling/scaling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture.hpp"
#include "fake_webshell.hpp"

namespace veltara::scaling {
namespace {

using fakes::CapturedConsole;

TEST(AutoFactor, FitsTheWorkingAreaWithinOnePhysicalPixelAndNormalSize) {
  struct Case {
    uint32_t w, h;
    double s, expected;
  };
  const Case cases[] = {
      {2560, 1440, 1.5, 1.0},   // fits: never enlarged
      {1920, 1080, 1.5, 0.8},   // min(0.914, 0.8)
      {1366, 768, 1.0, 1.0},    // 0.853 lifted to 1 / S
      {1366, 768, 1.25, 0.8},   // min(0.78, 0.68) lifted to 1 / 1.25
      {1920, 1080, 2.0, 0.6},   // min(0.686, 0.6), bound 0.5
      {3840, 2160, 2.0, 1.0},   // 1.37 -> 1.0
      {0, 1080, 1.5, 1.0},      // no width
      {1920, 0, 1.5, 1.0},      // no height
      {1920, 1080, 0.0, 1.0},   // no scale
      {1920, 1080, -1.0, 1.0},  // negative scale
      {800, 600, 0.5, 1.0},     // below 100 %: crossed bounds, never enlarged
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(auto_factor(c.w, c.h, c.s), c.expected, 1e-9) << c.w << "x" << c.h << " at " << c.s;
  }
  EXPECT_EQ(auto_factor(1920, 1080, std::numeric_limits<double>::quiet_NaN()), 1.0);
}

TEST(RequestedFactor, IsClampedAndNonFiniteGivesOne) {
  EXPECT_EQ(requested_factor(3), 2.0);
  EXPECT_EQ(requested_factor(0.1), 0.5);
  EXPECT_EQ(requested_factor(0), 0.5);
  EXPECT_EQ(requested_factor(-4), 0.5);
  EXPECT_EQ(requested_factor(1), 1.0);
  EXPECT_EQ(requested_factor(1.25), 1.25);
  EXPECT_EQ(requested_factor(std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_EQ(requested_factor(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(requested_factor(-std::numeric_limits<double>::infinity()), 1.0);
}

void open_window(fakes::FakeWebShell& shell, const std::string& label, int w, int h) {
  platform::WindowSpec desc;
  desc.label = label;
  desc.page = "index.html";
  desc.width = w;
  desc.height = h;
  ASSERT_TRUE(shell.create_window(desc).ok());
}

class EchelleShell : public ::testing::Test {
 protected:
  void monitor(uint32_t w, uint32_t h, double s) { shell.monitor_list = {{"M", 0, 0, w, h, s}}; }
  void window(const std::string& label, int w, int h) { open_window(shell, label, w, h); }
  fakes::FakeWebShell shell;
};

TEST_F(EchelleShell, StartupFitShrinksAndCentresATooLargeWindow) {
  struct Case {
    uint32_t mw, mh;
    double s;
    int ww, wh;
    const char* line;
    const char* size;  // logical, as set
  };
  const Case cases[] = {
      {1366, 768, 1.0, 1500, 950,
       "[Échelle] Fenêtre 1500x950 ramenée à 1326x728 (écran 1366x768 à 100 %)", "1326x728"},
      {1366, 768, 1.0, 1400, 900,
       "[Échelle] Fenêtre 1400x900 ramenée à 1326x728 (écran 1366x768 à 100 %)", "1326x728"},
      // The height never goes below 600 even when only 560 are available.
      {1024, 600, 1.0, 1400, 900,
       "[Échelle] Fenêtre 1400x900 ramenée à 984x600 (écran 1024x600 à 100 %)", "984x600"},
      // An axis that fits keeps its size; 150 %: 2880 x 1620 physical is 1920 x 1080 logical.
      {2880, 1620, 1.5, 1400, 1200,
       "[Échelle] Fenêtre 1400x1200 ramenée à 1400x1040 (écran 2880x1620 à 150 %)", "1400x1040"},
  };
  for (const auto& c : cases) {
    fakes::FakeWebShell fresh;
    fresh.monitor_list = {{"M", 0, 0, c.mw, c.mh, c.s}};
    open_window(fresh, "main", c.ww, c.wh);
    CapturedConsole console;
    fit_window(fresh, "main");
    EXPECT_EQ(console.out(), std::string(c.line) + "\n");
    ASSERT_EQ(fresh.ops_of(fakes::OpKind::set_inner_size).size(), 1u) << c.line;
    EXPECT_EQ(fresh.ops_of(fakes::OpKind::set_inner_size)[0].arg, c.size);
    EXPECT_EQ(fresh.ops().back().kind, fakes::OpKind::center);
  }
}

TEST_F(EchelleShell, StartupFitLeavesTheCentringToAWindowSystemThatPlacesWindowsItself) {
  monitor(1366, 768, 1.0);
  window("main", 1400, 900);
  shell.window_placement = false;
  CapturedConsole console;
  fit_window(shell, "main");
  EXPECT_EQ(console.out(),
            "[Échelle] Fenêtre 1400x900 ramenée à 1326x728 (écran 1366x768 à 100 %)\n");
  EXPECT_EQ(console.err(), "");
  EXPECT_EQ(shell.ops_of(fakes::OpKind::set_inner_size)[0].arg, "1326x728");
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::center).empty());
}

TEST_F(EchelleShell, StartupFitLeavesAFittingWindowAlone) {
  window("main", 1400, 900);  // default fake monitor: 1920 x 1080 at 100 %
  CapturedConsole console;
  fit_window(shell, "main");
  EXPECT_EQ(console.out(), "");
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::set_inner_size).empty());
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::center).empty());
}

TEST_F(EchelleShell, StartupFitReportsFailuresAndGoesOn) {
  monitor(1366, 768, 1.0);
  window("main", 1400, 900);
  shell.failures[fakes::OpKind::set_inner_size] = "no";
  shell.failures[fakes::OpKind::center] = "nope";
  CapturedConsole console;
  fit_window(shell, "main");
  EXPECT_EQ(console.err(),
            "[Échelle] Redimensionnement refusé : no\n[Échelle] Recentrage refusé : nope\n");

  shell.failures.clear();
  shell.current_monitor_index.reset();
  CapturedConsole none;
  fit_window(shell, "main");
  startup_zoom(shell, "main");
  EXPECT_EQ(none.err(),
            "[Échelle] Aucun moniteur rendu par current_monitor\n"
            "[Échelle] Aucun moniteur rendu par current_monitor\n");
  EXPECT_EQ(none.out(), "");

  shell.failures[fakes::OpKind::current_monitor] = "gone";
  CapturedConsole failed;
  startup_zoom(shell, "main");
  EXPECT_EQ(failed.err(), "[Échelle] current_monitor a échoué : gone\n");
}

TEST_F(EchelleShell, StartupZoomPrintsItsLineAndZoomsOnlyWhenTheFactorIsNotOne) {
  monitor(1920, 1080, 1.5);
  window("main", 1400, 900);
  {
    CapturedConsole console;
    startup_zoom(shell, "main");
    EXPECT_EQ(console.out(), "[Échelle] Écran 1920x1080 à 150 %, facteur 0.80\n");
    EXPECT_DOUBLE_EQ(shell.window("main")->zoom, 0.8);
  }
  monitor(1366, 768, 1.0);
  CapturedConsole console;
  const size_t zooms = shell.ops_of(fakes::OpKind::set_zoom).size();
  startup_zoom(shell, "main");
  EXPECT_EQ(console.out(), "[Échelle] Écran 1366x768 à 100 %, facteur 1.00\n");
  EXPECT_EQ(shell.ops_of(fakes::OpKind::set_zoom).size(), zooms);
}

TEST_F(EchelleShell, DefinirAppliesToEveryWindowButTheSplashAndReportsTheSituation) {
  monitor(1920, 1080, 1.5);
  window("main", 1400, 900);
  window("splashscreen", 500, 400);
  window("panneau-2", 520, 760);
  auto r = echelle_definir(shell, "panneau-2", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(),
            R"({"largeur":1920,"hauteur":1080,"systeme":1.5,"auto":0.8,"applique":0.8})");
  EXPECT_EQ(shell.ops_of(fakes::OpKind::set_zoom).front().label, "panneau-2");  // the caller first
  EXPECT_DOUBLE_EQ(shell.window("main")->zoom, 0.8);
  EXPECT_DOUBLE_EQ(shell.window("splashscreen")->zoom, 1.0);

  r = echelle_definir(shell, "main", 3.0);
  EXPECT_EQ((*r)["applique"], 2.0);
  EXPECT_DOUBLE_EQ(shell.window("panneau-2")->zoom, 2.0);
  EXPECT_DOUBLE_EQ(shell.window("splashscreen")->zoom, 1.0);
}

TEST_F(EchelleShell, DefinirWithoutAMonitorFailsOnlyWhenTheFactorIsAutomatic) {
  window("main", 1400, 900);
  shell.current_monitor_index.reset();
  CapturedConsole console;
  auto automatic = echelle_definir(shell, "main", std::nullopt);
  ASSERT_FALSE(automatic.ok());
  EXPECT_EQ(automatic.error(), "moniteur illisible");
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::set_zoom).empty());

  auto given = echelle_definir(shell, "main", 0.1);
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->dump(), R"({"largeur":0,"hauteur":0,"systeme":1.0,"auto":1.0,"applique":0.5})");
}

TEST_F(EchelleShell, ZoomFailuresAreDiagnosticsOnly) {
  window("main", 1400, 900);
  shell.failures[fakes::OpKind::set_zoom] = "engine gone";
  CapturedConsole console;
  auto r = echelle_definir(shell, "main", 1.5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(console.err(), "[Échelle] SetZoomFactor a échoué : engine gone\n");
}

TEST_F(EchelleShell, InfoLeavesTheZoomAndReportsZeroApplied) {
  monitor(2560, 1440, 1.5);
  window("main", 1400, 900);
  auto r = echelle_info(shell, "main");
  EXPECT_EQ(r->dump(),
            R"({"largeur":2560,"hauteur":1440,"systeme":1.5,"auto":1.0,"applique":0.0})");
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::set_zoom).empty());
}

TEST_F(EchelleShell, ScreensAreListedInOrderWithThePrimaryByName) {
  EXPECT_EQ(ecrans_lister(shell).error(), "Fenetre principale absente");
  window("main", 1400, 900);
  shell.monitor_list = {{"DP-1", 0, 0, 2560, 1440, 1.25},
                        {"HDMI-1", -1920, 0, 1920, 1080, 1.0},
                        {"", 2560, 0, 1024, 768, 1.0}};
  auto r = ecrans_lister(shell);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      r->dump(),
      R"([{"nom":"DP-1","x":0,"y":0,"largeur":2560,"hauteur":1440,"echelle":1.25,"principal":true},)"
      R"({"nom":"HDMI-1","x":-1920,"y":0,"largeur":1920,"hauteur":1080,"echelle":1.0,"principal":false},)"
      R"({"nom":"","x":2560,"y":0,"largeur":1024,"hauteur":768,"echelle":1.0,"principal":false}])");
  // A primary without a name makes nothing primary.
  shell.monitor_list = {{"", 0, 0, 1920, 1080, 1.0}};
  EXPECT_EQ((*ecrans_lister(shell))[0]["principal"], false);
}

}  // namespace
}  // namespace veltara::scaling
