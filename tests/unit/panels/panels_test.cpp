/*
 * Drives the panel window commands as a page would: JSON goes through a real dispatcher to a fake
 * web shell, and the tests compare the reply text and the operations the fake recorded. The
 * fixture binds the panel and scaling commands to the fake and collects task jobs in a queue. Its
 * call() sends one request, runs the queued jobs on a worker thread while the test thread drains
 * the fake's posts, and returns the reply. Close events take another path: they reach
 * on_panel_window_event, which emits a message to the main window.
 */
#include "main/panels/panels.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "fake_webshell.hpp"
#include "main/bridge/dispatcher.hpp"
#include "main/common/ui_call.hpp"
#include "main/panels/panel_commands.hpp"
#include "main/scaling/scaling_commands.hpp"

namespace veltara::panels {
namespace {

// The list is joined with commas before encoding, so the separator is encoded too: "carte" and
// "légende" become "carte,légende", then the comma turns into %2C and the two bytes of é into
// %C3%A9. Letters, digits and the signs - . _ ~ stay as they are.
TEST(PanelList, IsJoinedThenPercentEncodedOverItsUtf8Bytes) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"carte", "légende"}, "carte%2Cl%C3%A9gende"},
      {{"a"}, "a"},
      {{"x,y"}, "x%2Cy"},  // a comma inside an element reads like a separator
      {{"a b"}, "a%20b"},
      {{"A-z.0_9~"}, "A-z.0_9~"},
      {{"?&=#/%+"}, "%3F%26%3D%23%2F%25%2B"},
      {{"", ""}, "%2C"},
  };
  for (const auto& [list, encoded] : cases) EXPECT_EQ(encode_panel_list(list), encoded);
  EXPECT_EQ(*panel_url({"carte", "légende"}),
            "http://localhost:8001/static/panneau_detache.html?p=carte%2Cl%C3%A9gende");
}

// Labels are compared whole: another case, a trailing space or a number outside 1 to 4 is refused.
TEST(PanelSlots, AreTheFourLabelsExactly) {
  for (const char* label : {"panneau-1", "panneau-2", "panneau-3", "panneau-4"}) {
    EXPECT_TRUE(is_panel_slot(label)) << label;
  }
  for (const char* label : {"panneau-0", "panneau-5", "Panneau-1", "panneau-1 ", "main", ""}) {
    EXPECT_FALSE(is_panel_slot(label)) << label;
  }
}

// Holds a fake shell with an open "main" window and a dispatcher wired to it, so that each test
// starts with four free panel slots.
class PanelTest : public ::testing::Test {
 protected:
  // Creating "main" leaves one create operation in the fake's record, which tests that count
  // creations have to include.
  void SetUp() override {
    platform::WindowSpec main;
    main.label = "main";
    main.page = "http://localhost:8001/";
    main.embedded = false;
    ASSERT_TRUE(shell.create_window(main).ok());
    access.shell = [this]() -> platform::WebShell& { return shell; };
    // Window work is handed to the shell's UI thread through call_on_ui. The work is moved into
    // the inner closure, which therefore owns it for as long as it is waiting to run.
    access.on_ui = [this](bridge::UiWork work) {
      return call_on_ui(shell, [this, work = std::move(work)] { return work(shell); });
    };
    auto commands = bridge::bind_window_commands(panel_commands(), access);
    // The scaling commands share the dispatcher with the panel commands, so both sets face the
    // same access rule and argument checks.
    for (auto& c : bridge::bind_window_commands(scaling::echelle_commands(), access)) {
      commands.push_back(std::move(c));
    }
    // The last two arguments decide where code runs: task jobs wait in `jobs` until call() starts
    // them, and functions meant for the UI thread wait in the shell until it is drained.
    dispatcher = std::make_unique<bridge::Dispatcher>(
        std::move(commands), access_rule(),
        [this](std::function<void()> job) { jobs.push_back(std::move(job)); },
        [this](std::function<void()> fn) { shell.post(std::move(fn)); });
  }

  // Calls a command from a page and waits for its reply. Task commands run on a worker thread, as
  // in the application, and reach windows through posts that this thread (the fake's UI thread)
  // drains while it waits; a call still unanswered after the deadline aborts the run instead of
  // hanging it.
  std::string call(const std::string& name, const std::string& args,
                   const std::string& from = "main") {
    std::optional<std::string> reply;
    // `args` is pasted in as raw JSON, so it must be a complete object. The id is fixed at 1,
    // which ok() and err() rely on. The reply callback refers to a local variable, so it has to
    // run before this method returns.
    dispatcher->handle({from, "http://localhost:8001", true},
                       R"({"id":1,"name":")" + name + R"(","args":)" + args + "}",
                       [&](std::string r) { reply = std::move(r); });
    // A command that queues no job skips this loop and needs only the final drain.
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.erase(jobs.begin());
      std::atomic<bool> done{false};
      std::thread worker([&] {
        job();
        done = true;
      });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done) {
        // Joining the worker at once would deadlock: a job waiting for its window work needs this
        // thread to run the post.
        shell.drain();
        if (std::chrono::steady_clock::now() > deadline) {
          std::cerr << "FATAL: " << name << " " << args << " still runs after 10 s\n";
          std::abort();  // the worker holds references into this fixture: it cannot be left behind
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      worker.join();
    }
    shell.drain();  // task replies come back through a post
    // A missing reply becomes a readable mismatch in the test's output instead of a read from an
    // empty optional.
    return reply.value_or("(no reply)");
  }
  // The value is inserted as raw JSON, so a string brings its own quotes, as in
  // ok(R"("panneau-1")").
  static std::string ok(const std::string& value) {
    return R"({"id":1,"ok":true,"value":)" + value + "}";
  }
  // The text is quoted here but not escaped, so it must not contain quotes or backslashes.
  static std::string err(const std::string& text) {
    return R"({"id":1,"ok":false,"error":")" + text + "\"}";
  }

  // Declared first and so destroyed last, after the access functions and the dispatcher whose
  // closures refer to it.
  fakes::FakeWebShell shell;
  bridge::WindowAccess access;
  std::unique_ptr<bridge::Dispatcher> dispatcher;
  // Task jobs in order of arrival; call() takes them from the front.
  std::vector<std::function<void()>> jobs;
};

// Whole maps are compared, so an added or missing command fails the test just as a changed kind
// does.
TEST_F(PanelTest, CommandsRunAsTheirKindSays) {
  std::map<std::string, bridge::Run> kinds;
  for (const auto& c : dispatcher->commands()) kinds[c.name] = c.run;
  const std::map<std::string, bridge::Run> expected = {
      {"fenetre_panneau_ouvrir", bridge::Run::task},
      {"fenetre_panneau_fermer", bridge::Run::task},
      {"fenetre_panneau_deplacer", bridge::Run::task},
      {"fenetres_panneaux_lister", bridge::Run::sync},
      {"fenetre_panneau_geometrie", bridge::Run::sync},
      {"ecrans_lister", bridge::Run::sync},
      {"echelle_info", bridge::Run::sync},
      {"echelle_definir", bridge::Run::task}};
  EXPECT_EQ(kinds, expected);
}

// The lowest free slot wins. With 1, 2 and 3 open and 1 closed again, the next window takes
// panneau-1 and the one after it panneau-4; a fifth is refused.
TEST_F(PanelTest, OpeningTakesTheFirstFreeSlotAndReusesClosedOnes) {
  EXPECT_EQ(call("fenetres_panneaux_lister", "{}"), ok("[]"));
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["a"]})"), ok(R"("panneau-1")"));
  // A null geometry counts the same as none.
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["b"],"geometrie":null})"),
            ok(R"("panneau-2")"));
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["c"]})"), ok(R"("panneau-3")"));
  const auto third = shell.window("panneau-3");
  EXPECT_EQ(third->url, "http://localhost:8001/static/panneau_detache.html?p=c");
  EXPECT_EQ(third->title, "Veltara");
  EXPECT_EQ(third->desc.width, 520);
  EXPECT_EQ(third->desc.height, 760);
  EXPECT_TRUE(third->visible);
  EXPECT_DOUBLE_EQ(third->zoom, 1.0);
  EXPECT_TRUE(
      shell.ops_of(fakes::OpKind::set_position).empty());  // no geometry: where the system puts it

  EXPECT_EQ(call("fenetre_panneau_fermer", R"({"label":"panneau-1"})"), ok("null"));
  EXPECT_EQ(call("fenetres_panneaux_lister", "{}"), ok(R"(["panneau-2","panneau-3"])"));
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["d"]})"), ok(R"("panneau-1")"));
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["e"]})"), ok(R"("panneau-4")"));

  // Counted before the refused call, to show that the refusal comes without a window being
  // created.
  const size_t created = shell.ops_of(fakes::OpKind::create).size();
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["f"]})"),
            err("Les 4 emplacements de fenetre sont occupes"));
  EXPECT_EQ(shell.ops_of(fakes::OpKind::create).size(), created);
  EXPECT_EQ(call("fenetres_panneaux_lister", "{}"),
            ok(R"(["panneau-1","panneau-2","panneau-3","panneau-4"])"));
}

// The shell's own error text reaches the page unchanged. A failure to show comes after creation,
// so that window stays in existence although the page gets an error.
TEST_F(PanelTest, OpeningFailuresReachThePage) {
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":[]})"), err("Aucun panneau demande"));
  shell.failures[fakes::OpKind::create] = "a window labelled panneau-1 exists";
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["a"]})"),
            err("a window labelled panneau-1 exists"));
  // The create failure has to go first, or the next call would stop there and never get as far as
  // showing.
  shell.failures.clear();
  shell.failures[fakes::OpKind::show] = "cannot show";
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["a"]})"), err("cannot show"));
  EXPECT_TRUE(shell.has_window("panneau-1"));  // created, not shown
}

TEST_F(PanelTest, AGivenGeometryIsAppliedInPhysicalPixelsWithAFloorOf200) {
  // The geometry is x, y, width, height. With both monitors at scale 1.5 the numbers must still
  // arrive unscaled: -1200,40 is kept, width 150 is raised to 200 and height 900 stays.
  shell.monitor_list = {{"L", -1920, 0, 1920, 1080, 1.5}, {"P", 0, 0, 2560, 1440, 1.5}};
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":[-1200,40,150,900]})"),
            ok(R"("panneau-1")"));
  EXPECT_EQ(shell.ops_of(fakes::OpKind::set_inner_size_physical)[0].arg, "200x900");
  EXPECT_EQ(shell.ops_of(fakes::OpKind::set_position)[0].arg, "-1200,40");
  EXPECT_EQ(call("fenetre_panneau_geometrie", R"({"label":"panneau-1"})"),
            ok("[-1200,40,200,900]"));

  // Zero and negative sizes, and failures to apply, still open the window.
  shell.failures[fakes::OpKind::set_position] = "refused";
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":[5,6,-3,0]})"),
            ok(R"("panneau-2")"));
  // Index 1 is the second window's resize. Both -3 and 0 end at the floor of 200, and the refused
  // position did not stop the call from succeeding.
  EXPECT_EQ(shell.ops_of(fakes::OpKind::set_inner_size_physical)[1].arg, "200x200");
}

// Rows cover missing fields, wrong types, wrong lengths and numbers out of range. A geometry needs
// exactly four whole numbers that fit 32 bits: 2147483648 is one above the maximum, -2147483649
// one below the minimum, and 1.5 is not rounded.
TEST_F(PanelTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  const std::pair<const char*, const char*> bad[] = {
      {"fenetre_panneau_ouvrir", R"({})"},
      {"fenetre_panneau_ouvrir", R"({"panneaux":"a"})"},
      {"fenetre_panneau_ouvrir", R"({"panneaux":[1]})"},
      {"fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":[1,2,3]})"},
      {"fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":[1,2,3,4,5]})"},
      {"fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":[1,2,3,2147483648]})"},
      {"fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":[-2147483649,2,3,4]})"},
      {"fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":[1.5,2,3,4]})"},
      {"fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":{"x":1}})"},
      {"fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":"1,2,3,4"})"},
      {"fenetre_panneau_deplacer", R"({"label":"panneau-1","x":1})"},
      {"fenetre_panneau_deplacer", R"({"label":"panneau-1","x":1,"y":4294967296})"},
      {"fenetre_panneau_deplacer", R"({"label":"panneau-1","x":"1","y":2})"},
      {"fenetre_panneau_fermer", R"({"label":null})"},
      {"fenetre_panneau_geometrie", R"({})"},
      {"echelle_definir", R"({"facteur":"2"})"},
      {"echelle_definir", R"({"facteur":true})"},
  };
  for (const auto& [name, args] : bad) {
    const std::string reply = call(name, args);
    // Only the start of the message is compared; the wording after it may differ from row to row.
    EXPECT_NE(reply.find(std::string("\"error\":\"invalid args `")), std::string::npos)
        << name << " " << args << " -> " << reply;
  }
  // A rejected call must leave no trace: the single creation comes from SetUp, and no zoom was
  // set.
  EXPECT_EQ(shell.ops_of(fakes::OpKind::create).size(), 1u);  // only "main"
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::set_zoom).empty());
  // The extreme 32-bit values pass.
  EXPECT_EQ(call("fenetre_panneau_ouvrir",
                 R"({"panneaux":["a"],"geometrie":[-2147483648,2147483647,1,1]})"),
            ok(R"("panneau-1")"));
  // The factor may be written as an integer, though neither as a string nor as a boolean. The
  // reply gives the applied 2.0 beside the automatic 1.0, which the choice leaves unchanged.
  EXPECT_EQ(call("echelle_definir", R"({"facteur":2})"),
            ok(R"({"largeur":1920,"hauteur":1080,"systeme":1.0,"auto":1.0,"applique":2.0})"));
}

// Moving or reading a slot without a window is an error, but closing one succeeds and does
// nothing, so a page can close a panel that is already gone.
TEST_F(PanelTest, MovingClosingAndGeometryOfUnknownWindows) {
  EXPECT_EQ(call("fenetre_panneau_deplacer", R"({"label":"panneau-2","x":1,"y":2})"),
            err("Fenetre inconnue : panneau-2"));
  EXPECT_EQ(call("fenetre_panneau_geometrie", R"({"label":"panneau-2"})"),
            err("Fenetre inconnue : panneau-2"));
  EXPECT_EQ(call("fenetre_panneau_fermer", R"({"label":"panneau-4"})"), ok("null"));
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::close).empty());

  call("fenetre_panneau_ouvrir", R"({"panneaux":["a"]})");
  // Negative coordinates are valid, and a move leaves the default size of 520 by 760 alone.
  EXPECT_EQ(call("fenetre_panneau_deplacer", R"({"label":"panneau-1","x":-300,"y":-20})"),
            ok("null"));
  EXPECT_EQ(call("fenetre_panneau_geometrie", R"({"label":"panneau-1"})"),
            ok("[-300,-20,520,760]"));
  // A refused position is an error for a move, whereas opening a window ignores the same failure.
  shell.failures[fakes::OpKind::set_position] = "refused";
  EXPECT_EQ(call("fenetre_panneau_deplacer", R"({"label":"panneau-1","x":0,"y":0})"),
            err("refused"));
}

TEST_F(PanelTest, ThePanelCommandsRefuseEveryWindowThatIsNotAPanel) {
  // The splash window really exists here, as does "main", so the refusals below cannot come from a
  // missing window. The label is judged first, which is why the message differs from the one for
  // an empty panel slot.
  platform::WindowSpec splash;
  splash.label = "splashscreen";
  splash.page = "splash_veltara.html";
  ASSERT_TRUE(shell.create_window(splash).ok());
  for (const char* label : {"main", "splashscreen", "panneau-5", ""}) {
    const std::string arg = std::string(R"("label":")") + label + "\"";
    const std::string refused = err(std::string("Pas une fenetre de panneau : ") + label);
    EXPECT_EQ(call("fenetre_panneau_fermer", "{" + arg + "}"), refused);
    EXPECT_EQ(call("fenetre_panneau_deplacer", "{" + arg + R"(,"x":1,"y":2})"), refused);
    EXPECT_EQ(call("fenetre_panneau_geometrie", "{" + arg + "}"), refused);
  }
  // Both windows survive, and neither a close nor a move reached the shell.
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_TRUE(shell.has_window("splashscreen"));
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::close).empty());
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::set_position).empty());
}

// A Wayland compositor places every window itself and tells no client where one stands.
TEST_F(PanelTest, WhereTheSystemPlacesWindowsAMoveFailsAndNoPositionIsMadeUp) {
  // Without placement only half of a geometry can be honoured: the size is applied, the position
  // is never attempted, and opening still succeeds.
  shell.window_placement = false;
  shell.set_event_filter([](const std::string&, const std::string&) { return true; });
  EXPECT_EQ(call("fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":[300,200,500,400]})"),
            ok(R"("panneau-1")"));
  EXPECT_EQ(shell.ops_of(fakes::OpKind::set_inner_size_physical)[0].arg, "500x400");
  EXPECT_TRUE(shell.ops_of(fakes::OpKind::set_position).empty());
  EXPECT_TRUE(shell.window("panneau-1")->visible);

  EXPECT_EQ(call("fenetre_panneau_deplacer", R"({"label":"panneau-1","x":600,"y":100})"),
            err(kMoveUnavailable));
  // An empty slot is reported as unknown even here, so the window's existence is checked before
  // the ability to move it.
  EXPECT_EQ(call("fenetre_panneau_deplacer", R"({"label":"panneau-3","x":600,"y":100})"),
            err("Fenetre inconnue : panneau-3"));
  EXPECT_EQ(call("fenetre_panneau_geometrie", R"({"label":"panneau-1"})"),
            err("Geometrie indisponible"));
  // The close message still goes out, with null for the whole geometry, although the size alone
  // could have been known.
  EXPECT_FALSE(
      on_panel_window_event(shell, "panneau-1", {platform::WindowEventKind::close_requested}));
  EXPECT_EQ(shell.ops_of(fakes::OpKind::emit).back().arg,
            R"(fenetre-panneau-fermee {"label":"panneau-1","geometrie":null})");
}

TEST_F(PanelTest, AUserCloseTellsMainOnceWithTheLastGeometryAndFreesTheSlot) {
  shell.set_event_filter([](const std::string&, const std::string&) { return true; });
  // Connects the fake's window events to the code under test, so that request_close reaches it.
  // The direct calls further down bypass this handler.
  shell.set_window_event_handler([&](const std::string& label, const platform::WindowEvent& e) {
    return on_panel_window_event(shell, label, e);
  });
  call("fenetre_panneau_ouvrir", R"({"panneaux":["a"],"geometrie":[-1200,40,300,400]})");
  call("fenetre_panneau_ouvrir", R"({"panneaux":["b"]})");
  EXPECT_FALSE(shell.request_close("panneau-1"));
  // One message, addressed to "main" and not to the closing panel, carries the geometry the window
  // was opened with. The slot is free right afterwards, as the listing shows.
  const auto emits = shell.ops_of(fakes::OpKind::emit);
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].label, "main");
  EXPECT_EQ(emits[0].arg,
            R"(fenetre-panneau-fermee {"label":"panneau-1","geometrie":[-1200,40,300,400]})");
  EXPECT_EQ(call("fenetres_panneaux_lister", "{}"), ok(R"(["panneau-2"])"));

  // Unreadable geometry: null. Other windows and other events: nothing.
  shell.failures[fakes::OpKind::outer_position] = "gone";
  EXPECT_FALSE(
      on_panel_window_event(shell, "panneau-2", {platform::WindowEventKind::close_requested}));
  EXPECT_EQ(shell.ops_of(fakes::OpKind::emit).back().arg,
            R"(fenetre-panneau-fermee {"label":"panneau-2","geometrie":null})");
  on_panel_window_event(shell, "panneau-2", {platform::WindowEventKind::focus_changed, true});
  on_panel_window_event(shell, "panneau-2", {platform::WindowEventKind::destroyed});
  on_panel_window_event(shell, "panneau-5", {platform::WindowEventKind::close_requested});
  // The two messages belong to the two close requests; the three calls just above added none,
  // panneau-5 being no panel slot.
  EXPECT_EQ(shell.ops_of(fakes::OpKind::emit).size(), 2u);
}

}  // namespace
}  // namespace veltara::panels
