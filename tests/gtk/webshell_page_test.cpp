// Real WebKit pages: the asset scheme, script evaluation and events sent to page listeners.

#include "shell_fixture.hpp"

namespace veltara::platform::gtk::testing {
namespace {

// The tests load small pages into shell windows, act through the shell, then read the outcome from
// inside the page with run_js, from the view's title and address, or from the recorded requests
// and messages. `pages` maps a path to the HTML served for it. The default page starts with the
// title "start" and collects the payloads of "greet" in `received`, which many tests read back.
// The engine loads and runs scripts asynchronously, so a result is read only after waiting for a
// load or for a state that proves it has arrived.
TEST_F(ShellTest, TheAssetSchemeAnswersWithTheHandlersStatusTypeAndHeaders) {
  // The title tells whether the inline script ran: "ran" if it did, "blocked" if the policy
  // stopped it.
  pages["/blocked.html"] =
      "<html><head><title>blocked</title></head><body>"
      "<script>document.title = 'ran';</script></body></html>";
  // The key is the encoded form, so this page is found only if the path reaches the handler
  // undecoded.
  pages["/a%20b.html"] = "<html><head><title>encoded</title></head></html>";
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(wait_loaded("main"));

  // Each fetch answers "status type" as the page sees it.
  const std::string fetch =
      "const r = await fetch(url); return r.status + ' ' + r.headers.get('content-type');";
  const auto fetch_status = [&](const std::string& url) {
    return run_js(view("main"), "const url = '" + url + "'; " + fetch);
  };
  EXPECT_EQ(fetch_status("veltara://app/index.html"), "200 text/html");
  EXPECT_EQ(fetch_status("veltara://app/missing.txt"), "404 text/plain");
  EXPECT_EQ(fetch_status("veltara://app/a%20b.html"), "200 text/html")
      << "the handler receives the path still encoded";

  // Only the app host is served.
  const size_t before_other_host = requested_paths.size();
  WindowSpec other = desc("other");
  // With `embedded` off, `page` holds a complete URL instead of a file name.
  other.embedded = false;
  other.page = "veltara://other/index.html";
  ASSERT_TRUE(shell->create_window(other).ok());
  ASSERT_TRUE(wait_loaded("other"));
  EXPECT_NE(run_js(view("other"), "return document.title;"), "start");
  EXPECT_EQ(requested_paths.size(), before_other_host);

  // The policy header reaches the engine: this page's inline script must not run.
  policy = "default-src 'none'";
  // "main" was loaded before the policy was set, so a new navigation is needed for the header to
  // apply.
  ASSERT_TRUE(shell->eval("main", "window.location.href = 'veltara://app/blocked.html';").ok());
  ASSERT_TRUE(wait_until([&] {
    // Both conditions are needed: until the navigation starts, the view still counts as loaded
    // with its previous page.
    return page_loaded(view("main")) && *shell->url("main") == "veltara://app/blocked.html";
  }));
  EXPECT_EQ(run_js(view("main"), "return document.title;"), "blocked");
}

TEST_F(ShellTest, AnAssetHandlerThatThrowsGivesAServerError) {
  // Installed before the window is created, so that its first page already comes from this
  // handler.
  shell->set_asset_handler([](const std::string& path) -> AssetResponse {
    if (path == "/index.html") return {200, "text/html", "<html></html>", {}};
    throw std::runtime_error("disque illisible");
  });
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(wait_loaded("main"));
  // The exception ends as an ordinary HTTP answer: the fetch resolves with status 500 and the page
  // carries on.
  EXPECT_EQ(run_js(view("main"), "return (await fetch('veltara://app/x')).status;"), "500");
}

TEST_F(ShellTest, EvalRunsInThePageOfTheWindow) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(shell->create_window(desc("other")).ok());
  ASSERT_TRUE(wait_loaded("main") && wait_loaded("other"));
  ASSERT_TRUE(shell->eval("main", "document.title = 'evaluated';").ok());
  ASSERT_TRUE(wait_until([&] {
    // The title may be null, so it is checked before a std::string is built from it.
    const char* t = webkit_web_view_get_title(view("main"));
    return t && std::string(t) == "evaluated";
  }));
  // The second window shows the same page, so an unchanged title proves that the script ran in
  // "main" alone.
  EXPECT_EQ(run_js(view("other"), "return document.title;"), "start");
}

TEST_F(ShellTest, EventsSentWhileTheFirstPageLoadsReachItsInlineListeners) {
  ASSERT_TRUE(shell->create_window(desc("splashscreen")).ok());
  // Sent at once, long before the page has registered anything.
  ASSERT_TRUE(shell->emit_to("splashscreen", "greet", R"({"step":1})").ok());
  ASSERT_TRUE(shell->emit_to("splashscreen", "greet", R"({"step":2})").ok());
  ASSERT_TRUE(wait_until([&] {
    const char* t = webkit_web_view_get_title(view("splashscreen"));
    // The title shows the latest payload, so seeing step 2 means that both events have been
    // handled.
    return t && std::string(t) == R"(got:{"step":2})";
  }));
  // Both events arrive once each and in the order in which they were sent.
  EXPECT_EQ(run_js(view("splashscreen"), "return received;"), R"([{"step":1},{"step":2}])");

  // Once loaded, events go straight to the page.
  ASSERT_TRUE(shell->emit_to("splashscreen", "greet", "\"direct\"").ok());
  // Three entries: the two queued events and the direct one.
  EXPECT_TRUE(
      wait_until([&] { return run_js(view("splashscreen"), "return received.length;") == "3"; }));
}

TEST_F(ShellTest, EventsAreQueuedAgainWhileANewPageLoads) {
  // The listener exists only in the second page. An event delivered to the page being left would
  // never show up in `second`.
  pages["/second.html"] =
      "<html><body><script>window.second = [];"
      "veltaraShell.listen('greet', p => second.push(p));</script></body></html>";
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(wait_loaded("main"));
  // The navigation has started (STARTED seen) before the event is sent.
  bool started = false;
  // The view's own signal is watched because eval returns before the navigation has begun.
  const gulong id = g_signal_connect(view("main"), "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                       if (e == WEBKIT_LOAD_STARTED) *static_cast<bool*>(d) = true;
                                     }),
                                     &started);
  ASSERT_TRUE(shell->eval("main", "window.location.href = 'veltara://app/second.html';").ok());
  ASSERT_TRUE(wait_until([&] { return started; }));
  // Disconnected once it has served, since the handler holds a pointer to a local variable.
  g_signal_handler_disconnect(view("main"), id);
  ASSERT_TRUE(shell->emit_to("main", "greet", "42").ok());
  ASSERT_TRUE(wait_until([&] {
    return page_loaded(view("main")) && *shell->url("main") == "veltara://app/second.html";
  }));
  // Exactly one 42: the event was kept for the new document and delivered a single time.
  EXPECT_TRUE(wait_until([&] { return run_js(view("main"), "return second;") == "[42]"; }));
}

TEST_F(ShellTest, PayloadsArriveAsDataWhateverTheyContain) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(wait_loaded("main"));
  struct Case {
    std::string payload_json;
    std::string expected;  // what the listener got, as JSON read back from the page
  };
  // The payloads are chosen for what could break a script built from text: quotes, a closing
  // script tag, U+2028, four-byte characters. In the malformed case, C3 announces a two-byte
  // character but 28 cannot continue one, so C3 is replaced and 28 stays as "(".
  const std::vector<Case> cases = {
      {R"("quote\" backslash\\ </script>")", R"("quote\" backslash\\ </script>")"},
      {"\"\xE2\x80\xA8 line separator\"", "\"\xE2\x80\xA8 line separator\""},
      {"\"\xF0\x9F\x98\x80 \xC3\xA9\"", "\"\xF0\x9F\x98\x80 \xC3\xA9\""},
      // Broken UTF-8 cannot smuggle anything: it becomes U+FFFD.
      {"\"\xC3\x28\"", "\"\xEF\xBF\xBD(\""},
      {R"({"a":[1,null,true]})", R"({"a":[1,null,true]})"},
  };
  for (const auto& c : cases) {
    // Emptying the array in place keeps the object the page's listener pushes to, and leaves each
    // case with a single element to compare.
    ASSERT_TRUE(run_js(view("main"), "received.length = 0; return 0;") == "0");
    ASSERT_TRUE(shell->emit_to("main", "greet", c.payload_json).ok());
    EXPECT_TRUE(wait_until([&] {
      return run_js(view("main"), "return JSON.stringify(received);") == "[" + c.expected + "]";
    })) << c.payload_json
        << " gave " << run_js(view("main"), "return JSON.stringify(received);");
  }
}

TEST_F(ShellTest, APayloadThatIsNotJsonIsNeverRunAsCode) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(wait_loaded("main"));
  // Pasted unquoted into a call, this payload would close it, run the assignment and open a new
  // parenthesis.
  ASSERT_TRUE(shell->emit_to("main", "greet", "1); window.injected = true; (1").ok());
  // The same attempt through the event name, which would first have to close a string.
  ASSERT_TRUE(shell->emit_to("main", "greet\"); window.injected = true; (\"", "1").ok());
  // A valid event sent last serves as a marker: once it is received, the two before it have had
  // their turn.
  ASSERT_TRUE(shell->emit_to("main", "greet", "\"after\"").ok());
  ASSERT_TRUE(
      wait_until([&] { return run_js(view("main"), "return received;") == "[\"after\"]"; }));
  // String() turns a missing value into the text "undefined", which can be compared.
  EXPECT_EQ(run_js(view("main"), "return String(window.injected);"), "undefined");
}

TEST_F(ShellTest, ThePageInterfaceIsFrozenAndListenersCanBeRemoved) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(wait_loaded("main"));
  // Each attempt has its own try block, because writing to a frozen object throws in strict mode
  // and the later attempts must still run. In the result, + binds tighter than &&, so a frozen
  // interface yields "function true" and one that is not frozen yields false.
  EXPECT_EQ(run_js(view("main"),
                   "const original = veltaraShell.invoke;"
                   "try { window.veltaraShell = null; } catch (e) {}"
                   "try { veltaraShell.listen = null; } catch (e) {}"
                   "try { veltaraShell.invoke = () => 1; } catch (e) {}"
                   "try { Object.defineProperty(veltaraShell, 'invoke', {value: 1}); } catch (e) {}"
                   "return Object.isFrozen(veltaraShell) && typeof veltaraShell.listen + ' ' +"
                   "  (veltaraShell.invoke === original);"),
            "function true");
  // A second listener beside the page's own one, so that removing it can be compared with one that
  // stays.
  ASSERT_EQ(run_js(view("main"),
                   "window.other = [];"
                   "window.stop = veltaraShell.listen('greet', p => other.push(p)); return 1;"),
            "1");
  ASSERT_TRUE(shell->emit_to("main", "greet", "1").ok());
  ASSERT_TRUE(wait_until([&] { return run_js(view("main"), "return other;") == "[1]"; }));
  // Called twice on purpose: removing a listener that is already gone must do no harm.
  ASSERT_EQ(run_js(view("main"), "stop(); stop(); return 1;"), "1");
  ASSERT_TRUE(shell->emit_to("main", "greet", "2").ok());
  // Waiting on the remaining listener proves that event 2 reached the page, which gives the
  // unchanged `other` below its meaning.
  ASSERT_TRUE(wait_until([&] { return run_js(view("main"), "return received;") == "[1,2]"; }));
  EXPECT_EQ(run_js(view("main"), "return other;"), "[1]");
}

TEST_F(ShellTest, FramesInsideAPageGetNoShellInterface) {
  pages["/frame.html"] = "<html><body>frame</body></html>";
  // The frame comes from the same host as the outer page, so its window can be inspected from
  // there.
  pages["/outer.html"] = "<html><body><iframe src='frame.html'></iframe></body></html>";
  WindowSpec s = desc("main");
  s.page = "outer.html";
  ASSERT_TRUE(shell->create_window(s).ok());
  ASSERT_TRUE(wait_loaded("main"));
  // "object" is the outer page's interface and "undefined" the frame's.
  EXPECT_EQ(run_js(view("main"),
                   "return typeof veltaraShell + ' ' + "
                   "typeof document.querySelector('iframe').contentWindow.veltaraShell;"),
            "object undefined");
}

}  // namespace
}  // namespace veltara::platform::gtk::testing

namespace veltara::platform::gtk::testing {

TEST_F(ShellTest, AHiddenWindowLoadsItsPageOnlyAfterTheVisibleOnesPage) {
  // The hidden window is created first, so the order of creation cannot explain the order of
  // loading.
  ASSERT_TRUE(shell->create_window(desc("main", /*visible=*/false)).ok());
  ASSERT_TRUE(shell->create_window(desc("splashscreen")).ok());
  // The hidden window's engine has not been asked for anything yet.
  EXPECT_EQ(webkit_web_view_get_uri(view("main")), nullptr);
  ASSERT_TRUE(wait_loaded("splashscreen"));
  ASSERT_TRUE(wait_loaded("main"));
  EXPECT_STREQ(webkit_web_view_get_uri(view("main")), "veltara://app/index.html");
}

TEST_F(ShellTest, AHiddenWindowAloneStillLoadsItsPage) {
  ASSERT_TRUE(shell->create_window(desc("main", /*visible=*/false)).ok());
  // There is no visible page to wait for here, so the load must not be held back indefinitely.
  ASSERT_TRUE(wait_loaded("main"));
  // Loading the page does not bring the window into sight.
  EXPECT_FALSE(*shell->is_visible("main"));
}

// The engine's web process of a window ends (here on request; kill -9 gives `crashed`): the shell
// reports it with the document that was committed, drops what was owed to that document, and a
// load gives the window a new process and a new document that calls and receives events anew.
TEST_F(ShellTest, AnEndedWebProcessIsReportedAndALoadBringsAFreshDocument) {
  std::vector<WindowEvent> ended;
  // Only the end of "main"'s process is kept; other events pass through with false.
  shell->set_window_event_handler([&](const std::string& label, const WindowEvent& e) {
    if (label == "main" && e.kind == WindowEventKind::web_process_ended) ended.push_back(e);
    return false;
  });
  std::vector<ScriptMessage> calls;
  // The reply functions are kept so that one can be called after the document that asked is gone.
  std::vector<std::function<void(std::string)>> held;
  shell->set_message_handler(
      [&](const ScriptMessage& m, const std::function<void(std::string)>& respond) {
        calls.push_back(m);
        held.push_back(respond);
      });
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(wait_loaded("main"));
  // The script returns 1 without awaiting the call, which stays unanswered.
  EXPECT_EQ(run_js(view("main"), "veltaraShell.invoke('held', {}); return 1;"), "1");
  ASSERT_TRUE(wait_until([&] { return calls.size() == 1; }));
  EXPECT_EQ(calls[0].origin, kEmbeddedOrigin);
  EXPECT_EQ(calls[0].url, "veltara://app/index.html");

  webkit_web_view_terminate_web_process(view("main"));
  ASSERT_TRUE(wait_until([&] { return ended.size() == 1; }));
  EXPECT_EQ(ended[0].reason, WebProcessEnd::ended);
  EXPECT_EQ(ended[0].page_url, "veltara://app/index.html");
  // Only the web process is gone; the window itself stays and can be loaded again.
  EXPECT_TRUE(shell->has_window("main"));
  // With no live document there is no origin to give, although the event above still names the
  // page that was lost.
  EXPECT_EQ(*shell->committed_origin("main"), "");
  // The dead document's reply goes nowhere; the window still takes events, for its next page.
  held[0](R"({"id":1,"ok":true,"value":1})");
  held.clear();
  ASSERT_TRUE(shell->emit_to("main", "greet", "\"encore\"").ok());

  // Both refused loads come before the real one: they return an error, and the event waiting for
  // the next page is still delivered afterwards.
  EXPECT_EQ(shell->load_url("main", "pas une adresse").error(),
            "invalid page URL: pas une adresse");
  EXPECT_EQ(shell->load_url("nowhere", "veltara://app/index.html").error(),
            "window not found: nowhere");
  ASSERT_TRUE(shell->load_url("main", "veltara://app/index.html").ok());
  ASSERT_TRUE(wait_until([&] {
    const char* t = webkit_web_view_get_title(view("main"));
    // This title can only come from the new document, as "encore" was sent after the old one had
    // ended.
    return t && std::string(t) == R"(got:"encore")";
  }));
  EXPECT_EQ(run_js(view("main"), "veltaraShell.invoke('again', {}); return 2;"), "2");
  // The same message handler serves the new document; nothing is registered again.
  ASSERT_TRUE(wait_until([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls[1].origin, kEmbeddedOrigin);
  EXPECT_EQ(calls[1].url, "veltara://app/index.html");
  // Still one report: loading into a new process does not count as another end.
  EXPECT_EQ(ended.size(), 1U);
}

}  // namespace veltara::platform::gtk::testing
