// What a window does when the engine process behind its page ends, against the in-memory window
// system and a clock the test moves.
#include "main/app/page_recovery.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"
#include "fake_webshell.hpp"

namespace veltara::app {
namespace {

using fakes::CapturedConsole;
using fakes::OpKind;
using std::chrono::seconds;

constexpr const char* kPage = "http://localhost:8001/standardization?vue=2";
constexpr const char* kPanelPage = "http://localhost:8001/static/panneau_detache.html?p=carte";

class PageRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.set_window_event_handler(
        [this](const std::string& label, const platform::WindowEvent& e) {
          if (e.kind == platform::WindowEventKind::web_process_ended) {
            recovery.on_web_process_ended(label, e);
          }
          return false;
        });
    open("main", kPage);
    open("panneau-1", kPanelPage);
  }
  void open(const std::string& label, const std::string& url) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.page = url;
    spec.embedded = false;
    ASSERT_TRUE(shell.create_window(spec).ok());
  }
  // The URLs loaded in a window by load_url, in order.
  std::vector<std::string> loads(const std::string& label) const {
    std::vector<std::string> urls;
    for (const auto& op : shell.ops_of(OpKind::load_url)) {
      if (op.label == label) urls.push_back(op.arg);
    }
    return urls;
  }
  static std::string stopped(const std::string& label) {
    return "veltara://app/stopped.html?lang=fr&edition=veltara&for=" + label;
  }

  fakes::FakeWebShell shell;
  std::chrono::steady_clock::time_point now{};
  PageRecovery recovery{shell, [this] { return now; }, &PageRecoveryTest::stopped};
};

TEST_F(PageRecoveryTest, ThreeReloadsInAMinuteThenTheStoppedPageThenReloadsAgainAMinuteLater) {
  CapturedConsole console;
  for (int i = 0; i < 3; ++i) {
    shell.end_web_process("main");
    now += seconds(19);
  }
  EXPECT_EQ(loads("main"), std::vector<std::string>(3, kPage));
  // The window shows its page again: the page's origin is known again.
  EXPECT_EQ(*shell.committed_origin("main"), "http://localhost:8001");

  shell.end_web_process("main");  // 57 s after the first: a crash loop
  EXPECT_EQ(loads("main").back(), stopped("main"));
  EXPECT_EQ(console.out_lines(),
            (std::vector<std::string>{
                "[App] Processus web de la fenetre « main » termine (plantage) : rechargement "
                "automatique 1/3 de http://localhost:8001/standardization?vue=2",
                "[App] Processus web de la fenetre « main » termine (plantage) : rechargement "
                "automatique 2/3 de http://localhost:8001/standardization?vue=2",
                "[App] Processus web de la fenetre « main » termine (plantage) : rechargement "
                "automatique 3/3 de http://localhost:8001/standardization?vue=2",
                "[App] Processus web de la fenetre « main » termine (plantage) : 3 rechargements "
                "automatiques en 60 s, page d'arret affichee"}));

  // "Recharger" loads the page the window had, not the stopped page, whatever the count.
  ASSERT_TRUE(recovery.reload("main").ok());
  EXPECT_EQ(loads("main").back(), kPage);
  shell.end_web_process("main");
  EXPECT_EQ(loads("main").back(), stopped("main"));

  // A minute after the first reloads, the window reloads by itself again.
  now += seconds(60);
  ASSERT_TRUE(recovery.reload("main").ok());
  shell.end_web_process("main");
  EXPECT_EQ(loads("main").back(), kPage);
  EXPECT_EQ(console.err(), "");
}

TEST_F(PageRecoveryTest, EachWindowHasItsOwnCountAndReloadsItsOwnPage) {
  for (int i = 0; i < 3; ++i) shell.end_web_process("main");
  shell.end_web_process("panneau-1");
  EXPECT_EQ(loads("panneau-1"), std::vector<std::string>{kPanelPage});
  shell.end_web_process("main");
  EXPECT_EQ(loads("main").back(), stopped("main"));
  // The page last committed is the one reloaded, even after the page moved on.
  shell.commit_load("panneau-1", "http://localhost:8001/static/panneau_detache.html?p=autre");
  shell.end_web_process("panneau-1");
  EXPECT_EQ(loads("panneau-1").back(), "http://localhost:8001/static/panneau_detache.html?p=autre");
}

TEST_F(PageRecoveryTest, TheLineNamesWhyTheProcessEnded) {
  const struct {
    platform::WebProcessEnd reason;
    const char* text;
  } cases[] = {
      {platform::WebProcessEnd::crashed, "(plantage)"},
      {platform::WebProcessEnd::memory_limit, "(limite de memoire depassee)"},
      {platform::WebProcessEnd::ended, "(arret demande)"},
  };
  for (const auto& c : cases) {
    CapturedConsole console;
    shell.end_web_process("panneau-1", c.reason);
    EXPECT_NE(console.out().find(c.text), std::string::npos) << console.out();
  }
}

TEST_F(PageRecoveryTest, APageThatCannotBeLoadedAgainGivesTheStoppedPageAtOnce) {
  CapturedConsole console;
  // The load of the page fails, the load of the stopped page then too.
  shell.failures[OpKind::load_url] = "engine gone";
  shell.end_web_process("main");
  EXPECT_EQ(console.out_lines(),
            std::vector<std::string>{"[App] Processus web de la fenetre « main » termine "
                                     "(plantage) : rechargement impossible (engine gone), page "
                                     "d'arret affichee"});
  EXPECT_EQ(console.err_lines(),
            std::vector<std::string>{"[ERREUR] Page d'arret impossible a afficher dans la "
                                     "fenetre « main » : engine gone"});
  EXPECT_EQ(recovery.reload("main").error(), "Rechargement impossible : engine gone");

  // A window that never committed a page loads the one it was made for, or, without one, shows
  // the stopped page.
  shell.failures.clear();
  platform::WindowSpec splash;
  splash.label = "splashscreen";
  splash.page = "splash_veltara.html";
  splash.visible = false;  // its page waits: nothing committed
  ASSERT_TRUE(shell.create_window(splash).ok());
  shell.end_web_process("splashscreen");
  EXPECT_EQ(loads("splashscreen"), std::vector<std::string>{stopped("splashscreen")});
}

TEST_F(PageRecoveryTest, TheStoppedPagesOwnProcessEndingShowsItAgainUnderTheSameLimit) {
  for (int i = 0; i < 4; ++i) shell.end_web_process("main");
  ASSERT_EQ(loads("main").back(), stopped("main"));
  CapturedConsole console;
  now += seconds(61);
  shell.end_web_process("main");  // the stopped page's process
  EXPECT_EQ(loads("main").back(), stopped("main"));
  EXPECT_NE(console.out().find("page d'arret rechargee"), std::string::npos);
  // "Recharger" still goes back to the application's page.
  ASSERT_TRUE(recovery.reload("main").ok());
  EXPECT_EQ(loads("main").back(), kPage);

  for (int i = 0; i < 3; ++i) shell.end_web_process("main");  // two reloads, then the page
  ASSERT_EQ(loads("main").back(), stopped("main"));
  const size_t before = loads("main").size();
  shell.end_web_process("main");  // the fourth automatic load in the minute: nothing more
  EXPECT_EQ(loads("main").size(), before);
  EXPECT_NE(console.out().find("page d'arret perdue, fenetre laissee vide"), std::string::npos);
}

}  // namespace
}  // namespace veltara::app
