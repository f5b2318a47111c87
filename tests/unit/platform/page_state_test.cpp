/*
 * These tests drive PageStates by hand, taking each window's page through load_started,
 * load_committed and load_finished in the order a browser would report them. Between those steps
 * they send events and scripts, or stamp incoming calls, and check what is queued, handed out or
 * refused. A load's start puts the committed document aside, its commit names the new origin and
 * issues a new token, and its end releases the queues. The fixture records what the document check
 * was asked, so tests can also count the judgements.
 */
#include "platform/page_state.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "capture.hpp"

namespace veltara::platform {
namespace {

constexpr const char* kBackend = "http://localhost:8001";

// Success becomes "", so one table can hold accepted and refused cases side by side; an error with
// an empty text would therefore pass for a success.
std::string error_of(const Result<void>& result) {
  return result ? std::string() : result.error();
}

TEST(PageStateArguments, BadArgumentsAreRefusedWithTheirReason) {
  PageStates pages;
  pages.add_window("main", "veltara://app/index.html", true);
  const auto spec = [](std::string label, int width, int height) {
    WindowSpec s{std::move(label), "index.html", true, "Veltara"};
    s.width = width;
    s.height = height;
    return s;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cast comes before the addition, because INT_MAX + 1 in int would overflow. The result,
  // 2147483648 with a 32-bit int, fits uint32_t but is one more than an int can hold.
  const uint32_t too_big = static_cast<uint32_t>(INT_MAX) + 1;
  // The calls run while this table is being initialised, in row order and before the loop compares
  // anything. None of them adds a window, so "panel" stays free for every row that uses it.
  const struct {
    const char* what;
    Result<void> result;
    std::string error;  // "" when accepted
  } cases[] = {
      {"a new window", pages.check_new_window(spec("panel", 400, 300)), ""},
      {"an empty label", pages.check_new_window(spec("", 400, 300)), "empty window label"},
      {"a label taken", pages.check_new_window(spec("main", 400, 300)),
       "a window labelled main exists"},
      {"a zero width", pages.check_new_window(spec("panel", 0, 300)),
       "invalid window size for panel"},
      {"a negative height", pages.check_new_window(spec("panel", 400, -1)),
       "invalid window size for panel"},
      {"an inner size", check_inner_size("main", 1, 1), ""},
      {"a zero inner height", check_inner_size("main", 800, 0), "invalid window size for main"},
      {"an inner width past INT_MAX", check_inner_size("main", too_big, 600),
       "invalid window size for main"},
      {"a zoom", check_zoom(0.5), ""},
      {"a zero zoom", check_zoom(0), "invalid zoom factor"},
      {"a negative zoom", check_zoom(-1), "invalid zoom factor"},
      {"a NaN zoom", check_zoom(nan), "invalid zoom factor"},
      {"an infinite zoom", check_zoom(inf), "invalid zoom factor"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.result), c.error) << c.what;

  // An unknown label is an error for each of these calls; none of them creates the window on
  // demand.
  EXPECT_EQ(error_of(pages.check_trusted_script("nowhere")), "window not found: nowhere");
  EXPECT_EQ(pages.emit("nowhere", {"e", "1"}).error(), "window not found: nowhere");
  EXPECT_EQ(pages.committed_origin("nowhere").error(), "window not found: nowhere");
  // Leading slashes are dropped and the query is kept, so "//splash.html" cannot be read as a host
  // name.
  EXPECT_EQ(embedded_page_url("//splash.html?lang=fr"), "veltara://app/splash.html?lang=fr");
}

// One window whose page loads as the test says; the event filter accepts kBackend.
class PageStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The filter looks at the origin alone and ignores the label, so a test steers its answer by
    // the origin it commits.
    pages.set_event_filter([](const std::string&, const std::string& origin) {
      return origin == kEmbeddedOrigin || origin == kBackend;
    });
    // Every question is logged before it is answered, and `admit` is read at that moment through
    // `this`. A test can therefore change the verdict between two loads without installing a new
    // check.
    pages.set_document_check([this](const std::string& label, const std::string& origin) {
      judged.push_back(label + " " + origin);
      return admit;
    });
    ASSERT_TRUE(pages.add_window("main", "veltara://app/index.html", true));
  }

  // A load from its start to its end; `origin` commits unless it is null (a load that fails
  // before its commit).
  std::vector<PageEvent> load(const char* origin) {
    // The result is what load_finished releases: the events that waited for this page, or nothing
    // when the page may not have them.
    pages.load_started("main");
    if (origin != nullptr) pages.load_committed("main", origin);
    return pages.load_finished("main");
  }

  // The text handed to stamp begins with the token, and a JSON body may follow it. Stamp fills in
  // the message, whose origin stays empty when the token does not belong to the committed
  // document.
  ScriptMessage call_with(const std::string& token) const {
    ScriptMessage message;
    pages.stamp("main", token, message);
    return message;
  }

  PageStates pages;
  std::vector<std::string> judged;
  bool admit = true;
};

TEST_F(PageStateTest, EventsWaitForThePageAndAreJudgedAgainstThePageThatLoaded) {
  // The rows share one PageStates and run one after another, so each new navigation must also
  // forget the verdict of the row before. The fourth row has an origin that the filter accepts,
  // which proves that the document check can refuse on its own.
  const struct {
    const char* what;
    const char* origin;  // the document that commits after the events were sent
    bool admitted;
    size_t delivered;
  } cases[] = {
      {"an embedded page", kEmbeddedOrigin, true, 2},
      {"the backend's page", kBackend, true, 2},
      {"a page the filter refuses", "https://elsewhere.example", true, 0},
      {"a document the check refused", kBackend, false, 0},
      {"a page without an origin", "", true, 0},
  };
  for (const auto& c : cases) {
    admit = c.admitted;
    pages.load_started("main");
    // A value of false means queued, not failed: the window exists but its page cannot receive the
    // event yet.
    ASSERT_EQ(pages.emit("main", {"first", "1"}).value(), false) << c.what;
    ASSERT_EQ(pages.emit("main", {"second", "2"}).value(), false) << c.what;
    pages.load_committed("main", c.origin);
    // Even after a commit that will be refused, the event is still queued. The verdict on the
    // queue falls only when the load finishes.
    ASSERT_EQ(pages.emit("main", {"third", "3"}).value(), false) << c.what << ": not loaded yet";
    const auto delivered = pages.load_finished("main");
    // A row with a nonzero count expects the whole queue of three, from before and after the
    // commit, in the order sent.
    ASSERT_EQ(delivered.size(), c.delivered ? 3U : 0U) << c.what;
    if (c.delivered) {
      EXPECT_EQ(delivered[0].name, "first");
      EXPECT_EQ(delivered[2].payload_json, "3");
    }
    // Once loaded, an event goes at once or is refused; nothing waits any more.
    EXPECT_EQ(pages.emit("main", {"later", "4"}).ok(), c.delivered != 0) << c.what;
    EXPECT_EQ(pages.trusted("main"), c.delivered != 0) << c.what;
    EXPECT_EQ(pages.check_trusted_script("main").ok(), c.delivered != 0) << c.what;
  }
}

// The queue outlives a page that is replaced before it has loaded, and only the page that finishes
// counts. In the first half a refused page gives way to an accepted one and the event arrives; in
// the second half the order is reversed and the event is dropped.
TEST_F(PageStateTest, ANewNavigationStartsANewWaitJudgedAgainstThePageThatLoads) {
  pages.load_started("main");
  ASSERT_FALSE(pages.emit("main", {"e", "1"}).value());
  pages.load_committed("main", "https://elsewhere.example");
  pages.load_started("main");  // the page moves on before it has loaded
  pages.load_committed("main", kBackend);
  EXPECT_EQ(pages.load_finished("main").size(), 1U);

  pages.load_started("main");
  ASSERT_FALSE(pages.emit("main", {"e", "2"}).value());
  pages.load_committed("main", kBackend);
  pages.load_started("main");
  pages.load_committed("main", "https://elsewhere.example");
  EXPECT_TRUE(pages.load_finished("main").empty());
}

// An empty origin is a successful answer meaning that no document is current; an error is kept for
// unknown windows.
TEST_F(PageStateTest, TheOriginIsTheCommittedDocumentsAndNoneWhileNavigating) {
  EXPECT_EQ(pages.committed_origin("main").value(), "") << "before the first commit";
  load(kBackend);
  EXPECT_EQ(pages.committed_origin("main").value(), kBackend);
  // The old document loses its standing as soon as a navigation starts, before anything has
  // replaced it.
  pages.load_started("main");
  EXPECT_EQ(pages.committed_origin("main").value(), "");
  EXPECT_FALSE(pages.trusted("main"));
  pages.load_finished("main");  // failed before its commit: the document stays
  EXPECT_EQ(pages.committed_origin("main").value(), kBackend);
  EXPECT_TRUE(pages.trusted("main"));
}

TEST_F(PageStateTest, OnlyCallsCarryingTheCommittedDocumentsTokenGetItsOrigin) {
  // The text has the full token length, so the refusal here is not a matter of length.
  EXPECT_EQ(call_with(std::string(kDocumentTokenLength, '0')).origin, "") << "no document yet";
  load(kBackend);
  const std::string first = pages.token("main");
  ASSERT_EQ(first.size(), kDocumentTokenLength);
  // Only the first kDocumentTokenLength characters identify the document; the JSON after them does
  // not disturb the match.
  ScriptMessage current = call_with(first + R"({"id":1})");
  EXPECT_EQ(current.window_label, "main");
  EXPECT_EQ(current.origin, kBackend);
  EXPECT_TRUE(current.admitted);

  // The second load commits the same origin. The tokens must still differ, or a late call from the
  // first document would be taken for one from the second and get its verdict.
  admit = false;
  load(kBackend);
  const std::string second = pages.token("main");
  EXPECT_NE(second, first);
  EXPECT_EQ(call_with(first).origin, "") << "a call from the previous document";
  EXPECT_EQ(call_with(first.substr(1)).origin, "") << "a truncated token";
  EXPECT_FALSE(call_with(second).admitted);
  // Starting a navigation is enough to withdraw the token, even though no new document has
  // committed.
  pages.load_started("main");
  EXPECT_EQ(call_with(second).origin, "") << "a document on its way out";
}

// A crash differs from a failed navigation: the document cannot come back, so its token, origin
// and address must all be dropped at once, while the window itself stays and can load again.
TEST_F(PageStateTest, WhenTheWebProcessEndsItsDocumentIsGoneAndTheNextOneStartsAfresh) {
  pages.load_started("main");
  pages.load_committed("main", kBackend, "http://localhost:8001/vue?x=1");
  pages.load_finished("main");
  const std::string dead = pages.token("main");
  EXPECT_EQ(call_with(dead).url, "http://localhost:8001/vue?x=1");

  // The address of the lost document is given back once, and the test loads that same address
  // again further down. The second call finds nothing committed and returns "", as does an unknown
  // window.
  EXPECT_EQ(pages.web_process_ended("main"), "http://localhost:8001/vue?x=1");
  EXPECT_EQ(pages.web_process_ended("main"), "") << "nothing committed since";
  EXPECT_EQ(pages.web_process_ended("nowhere"), "");
  EXPECT_EQ(call_with(dead).origin, "") << "a call still on its way from the dead document";
  EXPECT_EQ(call_with(dead).url, "");
  EXPECT_FALSE(pages.trusted("main"));
  EXPECT_EQ(pages.committed_origin("main").value(), "");
  // A load that ends before its commit gives back no document.
  pages.load_started("main");
  // After an ordinary failed navigation the previous document is restored; here there is none
  // left, so a restore must not bring the dead one back.
  pages.load_finished("main");
  EXPECT_EQ(pages.committed_origin("main").value(), "");
  EXPECT_FALSE(pages.trusted("main"));

  // Events wait for the next document; the page loaded again is judged again, with a token of
  // its own, and gets them.
  pages.web_process_ended("main");
  // The first load already logged a judgement. Clearing the log lets the check below show that
  // reloading the same origin asks exactly once more.
  judged.clear();
  // This event is sent before any load has started and the next one during the load; both must end
  // up in the same queue, in that order.
  ASSERT_EQ(pages.emit("main", {"set-language", "\"en\""}).value(), false);
  pages.load_started("main");
  ASSERT_EQ(pages.emit("main", {"loading-status", "\"x\""}).value(), false);
  pages.load_committed("main", kBackend, "http://localhost:8001/vue?x=1");
  const auto delivered = pages.load_finished("main");
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_EQ(delivered[0].name, "set-language");
  EXPECT_EQ(delivered[1].name, "loading-status");
  EXPECT_EQ(judged, (std::vector<std::string>{"main http://localhost:8001"}));
  EXPECT_NE(pages.token("main"), dead);
  EXPECT_EQ(call_with(pages.token("main")).origin, kBackend);
  EXPECT_EQ(call_with(dead).origin, "");
}

TEST_F(PageStateTest, EachCommittedDocumentIsJudgedOnceAndAFailingRuleRefuses) {
  load(kBackend);
  // Asking for the state and stamping calls must reuse the verdict stored for the document. If
  // either asked again, `judged` would grow beyond one entry.
  for (int i = 0; i < 3; ++i) {
    (void)pages.trusted("main");
    (void)call_with(pages.token("main"));
  }
  EXPECT_EQ(judged, (std::vector<std::string>{"main http://localhost:8001"}));
  load("");
  EXPECT_EQ(judged.size(), 1U) << "a document without an origin is not judged";

  // Exceptions from the rules are caught and reported on the error stream, which this object
  // captures for the comparison at the end.
  fakes::CapturedConsole console;
  pages.set_document_check([](const std::string&, const std::string&) -> bool {
    throw std::runtime_error("check broken");
  });
  load(kBackend);
  EXPECT_FALSE(call_with(pages.token("main")).admitted);
  // Removing the check leaves the filter as the only rule that can fail. With the throwing check
  // still installed, the second report would not come from the filter alone.
  pages.set_document_check(nullptr);
  pages.set_event_filter([](const std::string&, const std::string&) -> bool { throw 7; });
  load(kBackend);
  EXPECT_FALSE(pages.trusted("main"));
  // The list is exact: one line per failing rule, although the document was loaded and then
  // queried. The thrown 7 is not a std::exception, so it has no text to report.
  EXPECT_EQ(console.err_lines(),
            (std::vector<std::string>{"[Shell] Gestionnaire en échec : check broken",
                                      "[Shell] Gestionnaire en échec : exception inconnue"}));
}

// add_window answers true when the page may load at once and false when it is held back. Removing
// a window must also remove its held load, or "gone" would turn up in the list.
TEST(PageStateDeferredLoads, AHiddenWindowsFirstPageWaitsUntilTaken) {
  PageStates pages;
  EXPECT_TRUE(pages.add_window("splash", "veltara://app/splash.html", true));
  EXPECT_FALSE(pages.add_window("main", "veltara://app/index.html", false));
  EXPECT_FALSE(pages.add_window("b-panel", "veltara://app/panel.html", false));
  EXPECT_FALSE(pages.add_window("gone", "veltara://app/gone.html", false));
  pages.remove_window("gone");
  EXPECT_TRUE(pages.has_deferred_loads());
  EXPECT_TRUE(pages.is_deferred("main"));
  EXPECT_FALSE(pages.is_deferred("splash"));

  const auto loads = pages.take_deferred_loads();
  // The loads come out sorted by label, not in the order added: "b-panel" was added after "main"
  // but precedes it.
  EXPECT_EQ(loads,
            (std::vector<std::pair<std::string, std::string>>{
                {"b-panel", "veltara://app/panel.html"}, {"main", "veltara://app/index.html"}}));
  EXPECT_FALSE(pages.has_deferred_loads());
  EXPECT_TRUE(pages.take_deferred_loads().empty());
}

// script() answers true when the caller may run the text now and false when it was queued. Queued
// texts are collected with take_scripts, which yields nothing until the load has finished and then
// empties the queue.
TEST(PageStateScripts, AScriptWaitsForThePageThatLoadsThenRunsInOrder) {
  PageStates pages;
  EXPECT_TRUE(pages.script("nowhere", "a"));  // the caller reports the unknown window
  // A hidden window's first page has not even started: the navigation must not run before it.
  pages.add_window("main", "veltara://app/index.html", false);
  EXPECT_FALSE(pages.script("main", "window.location.replace('http://localhost:8001/')"));
  EXPECT_FALSE(pages.script("main", "second()"));
  // The empty answer must leave the queue intact, since both scripts are expected after the load.
  EXPECT_TRUE(pages.take_scripts("main").empty());  // still loading: nothing is handed out
  ASSERT_EQ(pages.take_deferred_loads().size(), 1u);
  pages.load_started("main");
  pages.load_committed("main", "veltara://app", "veltara://app/index.html");
  EXPECT_TRUE(pages.take_scripts("main").empty());  // committed, not yet loaded
  pages.load_finished("main");
  EXPECT_EQ(
      pages.take_scripts("main"),
      (std::vector<std::string>{"window.location.replace('http://localhost:8001/')", "second()"}));
  EXPECT_TRUE(pages.take_scripts("main").empty());
  // Once loaded, scripts run at once; the next navigation makes them wait again.
  EXPECT_TRUE(pages.script("main", "now()"));
  pages.load_started("main");
  // Having loaded once does not count for the next page: a script sent now belongs to the page
  // that is on its way.
  EXPECT_FALSE(pages.script("main", "later()"));
  pages.load_committed("main", kBackend, "http://localhost:8001/");
  pages.load_finished("main");
  EXPECT_EQ(pages.take_scripts("main"), (std::vector<std::string>{"later()"}));
}

}  // namespace
}  // namespace veltara::platform
