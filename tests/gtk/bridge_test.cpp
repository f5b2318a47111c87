// The command bridge in real WebKit: pages served over HTTP on 127.0.0.1:8001 call
// veltaraShell.invoke; the shell attributes each call to its window and committed origin and a
// real dispatcher answers.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "local_server.hpp"
#include "main/bridge/dispatcher.hpp"
#include "main/panels/window_kinds.hpp"
#include "platform/gtk/bridge_world.hpp"
#include "platform/page_script.hpp"
#include "shell_fixture.hpp"

namespace veltara::platform::gtk::testing {
namespace {

using bridge::Args;
using bridge::ArgType;
using bridge::Caller;
using bridge::Run;

constexpr const char* kBackend = "http://localhost:8001";

// The page keeps the payload of each "greet" event in window.received, so a test can read back
// what arrived, for example "[2]".
const char* const kPage =
    "<!DOCTYPE html><html><head><title>page</title></head><body>"
    "<script>window.received = [];"
    "veltaraShell.listen('greet', p => received.push(p));</script></body></html>";

// Two frames, one from another origin and one from the page's own; each reports what it can
// reach to the top page.
const char* const kFramesPage =
    "<!DOCTYPE html><html><body><script>window.reports = [];"
    "addEventListener('message', e => reports.push(e.data));</script>"
    "<iframe src='http://127.0.0.1:8001/frame.html'></iframe>"
    "<iframe src='/frame.html'></iframe></body></html>";

// dispatchEvent returns true when no listener called preventDefault, so "untaken": true means that
// nothing in the frame's document accepted the request. The detail has the form of a real request:
// a call number, a newline, then the JSON message. The report is posted to '*' because one of the
// two frames has another origin than its parent.
const char* const kFrame = R"(<!DOCTYPE html><html><body><script>
const report = { origin: location.origin };
report.shell = typeof window.veltaraShell;
report.handler = typeof (window.webkit && window.webkit.messageHandlers &&
                         window.webkit.messageHandlers.veltaraBridge);
try { report.parent = typeof parent.veltaraShell; } catch (e) { report.parent = e.name; }
// A request of the page's own form, sent to this frame's document: nothing here takes it.
report.untaken = document.dispatchEvent(new CustomEvent('veltara-shell-request', {
  detail: '1\n{"id":1,"name":"echo","args":{"text":"forged"}}', cancelable: true }));
parent.postMessage(JSON.stringify(report), '*');
</script></body></html>)";

// Runs a real dispatcher behind the shell's message handler. Sync commands run on the test's
// thread, which is the UI thread; task commands go to one worker thread, and their replies come
// back through shell->post. The tests therefore read messages, ran and replies without a lock, but
// must let the main loop turn before a posted reply is counted.
class BridgeTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this test
    // the code below would go on with a shell that may not exist.
    if (HasFatalFailure()) return;
    const std::map<std::string, std::string> pages = {
        {"/page.html", kPage}, {"/frames.html", kFramesPage}, {"/frame.html", kFrame}};
    backend = std::make_unique<LocalServer>(pages, 8001);
    // The port is fixed because the access rule accepts the backend by its full origin, port
    // included. The second server needs only to be on a different port, which makes its identical
    // pages another origin.
    ASSERT_EQ(backend->port(), 8001) << "port 8001 is in use";
    elsewhere = std::make_unique<LocalServer>(pages);
    ASSERT_GT(elsewhere->port(), 0);
    worker = std::thread([this] { work(); });
    dispatcher = std::make_unique<bridge::Dispatcher>(
        commands(), panels::access_rule(),
        [this](std::function<void()> task) { run_task(std::move(task)); },
        [this](std::function<void()> fn) { shell->post(std::move(fn)); });
    // The message is recorded before it is dispatched, so calls that the dispatcher refuses appear
    // in messages too. respond is captured by copy because a task command replies after this
    // handler has returned.
    shell->set_message_handler(
        [this](const ScriptMessage& message, const std::function<void(std::string)>& respond) {
          messages.push_back(message);
          dispatcher->handle(
              {message.window_label, message.origin, message.top_frame, message.admitted},
              message.body, [this, respond](std::string reply) {
                ++replies;
                respond(std::move(reply));
              });
        });
  }

  // The order matters. The worker is stopped and joined first, since its tasks use the dispatcher
  // and post to the shell. The posted replies then run while both still exist, in a loop with an
  // upper bound so that a source that stays ready cannot hang the test. The dispatcher goes last
  // because the shell's message handler calls through it.
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      queued.notify_all();
    }
    // The thread is not joinable when SetUp gave up before starting it, and joining it then would
    // throw.
    if (worker.joinable()) worker.join();
    held.clear();
    // Replies the worker posted run now, while the fixture still exists.
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    ShellTest::TearDown();
    dispatcher.reset();
  }

  // Only "echo" adds to ran, and that is how the tests tell that a refused call did not reach its
  // command. "later" is the one task command; the others run inside the call to handle().
  std::vector<bridge::Command> commands() {
    const auto text = [](const Args& args) { return args.text("text"); };
    return {
        {"echo",
         Run::sync,
         {{"text", ArgType::text}},
         [this, text](const Args& args, const Caller&) -> Result<Json> {
           ran.push_back(text(args));
           return Json(text(args));
         }},
        {"value",
         Run::sync,
         {{"value", ArgType::optional_json}},
         [](const Args& args, const Caller&) -> Result<Json> {
           // The pointer is null when the page gave no value, so invoke('value') resolves to null.
           const Json* value = args.json("value");
           return value ? *value : Json(nullptr);
         }},
        {"fail",
         Run::sync,
         {{"text", ArgType::text}},
         [text](const Args& args, const Caller&) -> Result<Json> {
           return make_error(text(args));
         }},
        {"throws",
         Run::sync,
         {{"text", ArgType::text}},
         [text](const Args& args, const Caller&) -> Result<Json> {
           // The dispatcher has to turn the exception into an error reply; the tests expect the
           // command's name in front, as in "throws : " followed by the text.
           throw std::runtime_error(text(args));
         }},
        {"later",
         Run::task,
         {{"text", ArgType::text}},
         [text](const Args& args, const Caller&) -> Result<Json> { return Json(text(args)); }},
    };
  }

  // Task commands run on one worker thread, or wait in `held` while hold_tasks is set.
  void run_task(std::function<void()> task) {
    // held needs no lock because the worker does not touch it: a held task runs only when a test
    // runs it.
    if (hold_tasks) {
      held.push_back(std::move(task));
      return;
    }
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
    queued.notify_all();
  }

  // The wait ends with an empty queue only when stopping is set, so tasks already queued are still
  // run before the thread ends. The mutex is released while a task runs, so that run_task can
  // queue more without blocking the UI thread.
  void work() {
    std::unique_lock lock(mutex);
    while (true) {
      queued.wait(lock, [this] { return stopping || !tasks.empty(); });
      if (tasks.empty()) return;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  // Opens a window on a URL and waits until its page has loaded, as the shell sees it.
  bool open(const std::string& label, const std::string& url) {
    WindowSpec s = desc(label);
    s.embedded = false;
    s.page = url;
    if (!shell->create_window(s).ok()) return false;
    // Connected after the shell's own handler, so it runs after it.
    bool finished = false;
    // The handler writes to a local variable of open(), so it must be disconnected before the
    // return, also when the wait timed out.
    const gulong id =
        g_signal_connect(view(label), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                         }),
                         &finished);
    const bool loaded = wait_until([&] { return finished; });
    g_signal_handler_disconnect(view(label), id);
    // WebKit reports a load as finished after a failure as well, and a page may redirect, so the
    // final URL is compared too.
    return loaded && *shell->url(label) == url;
  }

  // Awaits a call in the page: "ok:<value as JSON>" or "err:<type of the reason>:<reason>".
  std::string call(const std::string& label, const std::string& invocation) {
    // The value passes through JSON.stringify, so the text x comes back as ok:"x", with its
    // quotes. The type of the reason is included to show that the page's promise rejects with a
    // plain string and not an Error object, as in err:string:x.
    return run_js(view(label), "try { return 'ok:' + JSON.stringify(await " + invocation +
                                   "); } catch (e) { return 'err:' + typeof e + ':' + e; }");
  }

  // Takes the expected text from the access rule itself, so that the tests do not repeat its
  // wording. Use it only with a label and origin that the rule refuses: for an accepted pair there
  // is no text to dereference.
  static std::string refusal(const std::string& label, const std::string& origin) {
    return "err:string:" + *panels::access_rule().check({label, origin, true});
  }

  std::unique_ptr<LocalServer> backend;
  std::unique_ptr<LocalServer> elsewhere;
  std::unique_ptr<bridge::Dispatcher> dispatcher;
  std::vector<ScriptMessage> messages;
  std::vector<std::string> ran;
  // Counts what the dispatcher answered, whether or not a page was still there to receive it.
  int replies = 0;
  bool hold_tasks = false;
  std::vector<std::function<void()>> held;
  // Guards tasks and stopping, the two fields that the worker shares with the UI thread.
  std::mutex mutex;
  std::condition_variable queued;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread worker;
};

TEST_F(BridgeTest, OnlyTheBackendsPagesInTheMainAndPanelWindowsReachTheCommands) {
  const std::string elsewhere_origin = "http://localhost:" + std::to_string(elsewhere->port());
  struct Case {
    std::string label;
    std::string url;
    std::string origin;  // what the shell must report for the call
    bool served;
  };
  // The first two rows are the accepted windows. The others change the origin under an accepted
  // label, or the label under the accepted origin, so each refusal has a single cause.
  const std::vector<Case> cases = {
      {"main", "http://localhost:8001/page.html", kBackend, true},
      {"panneau-3", "http://localhost:8001/page.html", kBackend, true},
      {"main", "http://127.0.0.1:8001/page.html", "http://127.0.0.1:8001", false},
      {"main", elsewhere_origin + "/page.html", elsewhere_origin, false},
      {"splashscreen", "http://localhost:8001/page.html", kBackend, false},
      {"other", "http://localhost:8001/page.html", kBackend, false},
      {"main", "veltara://app/index.html", kEmbeddedOrigin, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " on " + c.url);
    ASSERT_TRUE(open(c.label, c.url));
    EXPECT_EQ(*shell->committed_origin(c.label), c.origin);
    messages.clear();
    ran.clear();
    const std::string result = call(c.label, "veltaraShell.invoke('echo', {text: 'bonjour'})");
    // Refused calls reach the handler as well: the refusal is the dispatcher's reply, not silence
    // from the shell. The assertion is fatal because messages[0] is read next.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].window_label, c.label);
    EXPECT_EQ(messages[0].origin, c.origin);
    EXPECT_TRUE(messages[0].top_frame);
    if (c.served) {
      EXPECT_EQ(result, "ok:\"bonjour\"");
      EXPECT_EQ(ran, std::vector<std::string>{"bonjour"});
    } else {
      EXPECT_EQ(result, refusal(c.label, c.origin));
      EXPECT_TRUE(ran.empty());
    }
    // "main" comes up in several rows, so its window must be gone before the next one opens.
    ASSERT_TRUE(shell->close(c.label).ok());
  }
}

TEST_F(BridgeTest, FramesInsideTheBackendsPageCannotReachTheHandler) {
  ASSERT_TRUE(open("main", "http://localhost:8001/frames.html"));
  // The frames load and post on their own time, so both reports must be in before they are
  // compared.
  ASSERT_TRUE(wait_until([&] { return run_js(view("main"), "return reports.length;") == "2"; }));
  // Sorting by origin makes the result independent of which frame reported first.
  EXPECT_EQ(run_js(view("main"),
                   "return JSON.stringify(reports.map(r => JSON.parse(r))"
                   ".sort((a, b) => a.origin < b.origin ? -1 : 1));"),
            R"([{"origin":"http://127.0.0.1:8001","shell":"undefined","handler":"undefined",)"
            R"("parent":"SecurityError","untaken":true},)"
            // A same-origin frame is the page's own origin: it reaches the page's interface as
            // the page's scripts do, and nothing of its own.
            R"({"origin":"http://localhost:8001","shell":"undefined","handler":"undefined",)"
            R"("parent":"object","untaken":true}])");
  // The page's own scripts do not see the handler either: their calls go through the relay.
  EXPECT_EQ(run_js(view("main"),
                   "return typeof (window.webkit && window.webkit.messageHandlers &&"
                   "  window.webkit.messageHandlers.veltaraBridge);"),
            "undefined");
  // The top page itself is served, and it is the only caller the handler ever saw.
  EXPECT_EQ(call("main", "veltaraShell.invoke('echo', {text: 'top'})"), "ok:\"top\"");
  // Both frames dispatched an "echo" request with the text "forged"; had either been relayed,
  // there would be a second message here.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(ran, std::vector<std::string>{"top"});
}

TEST_F(BridgeTest, ADocumentNavigatingAwayOrNotCommittedIsRefused) {
  ASSERT_TRUE(open("main", "http://localhost:8001/page.html"));
  std::vector<WebKitLoadEvent> loads;
  const gulong id = g_signal_connect(view("main"), "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                       static_cast<std::vector<WebKitLoadEvent>*>(d)->push_back(e);
                                     }),
                                     &loads);
  const auto echo = [&] { return call("main", "veltaraShell.invoke('echo', {text: 'x'})"); };

  // A navigation that ends without a new document leaves the page in place and callable.
  ASSERT_TRUE(shell->eval("main", "location.href = '/nocontent';").ok());
  // The load events are the only sign that this navigation is over, since the page and its URL
  // stay as they were.
  ASSERT_TRUE(wait_until([&] { return !loads.empty() && loads.back() == WEBKIT_LOAD_FINISHED; }));
  EXPECT_EQ(echo(), "ok:\"x\"");

  // While the next document is on its way, the current one is refused.
  loads.clear();
  ASSERT_TRUE(shell->eval("main", "location.href = '/slow';").ok());
  // Waits for both sides: the server holds the request, so no new document can commit yet, and
  // WebKit has reported the start of the load. loads was cleared just before, so that an event of
  // the previous navigation does not count.
  ASSERT_TRUE(wait_until([&] { return backend->slow_requested() && !loads.empty(); }));
  // The origin is empty from the start of the navigation, although the old document is still there
  // and can still run scripts.
  EXPECT_EQ(*shell->committed_origin("main"), "");
  EXPECT_EQ(echo(), refusal("main", ""));
  backend->release_slow();
  // The URL is compared too, because the old page had also loaded.
  ASSERT_TRUE(wait_until([&] {
    return page_loaded(view("main")) && *shell->url("main") == "http://localhost:8001/slow";
  }));
  EXPECT_EQ(*shell->committed_origin("main"), kBackend);
  EXPECT_EQ(echo(), "ok:\"x\"");
  g_signal_handler_disconnect(view("main"), id);

  // A message that does not carry the committed document's token is no call of that document.
  const std::string forged =
      std::string(kBridgeTokenLength, '0') + R"({"id":7,"name":"echo","args":{"text":"forged"}})";
  // Runs in the bridge's own script world, since the page's world does not see the handler. This
  // goes around the relay, which would put the right token in front of the message.
  const Json forged_reply =
      Json::parse(run_js(view("main"),
                         "return await window.webkit.messageHandlers.veltaraBridge.postMessage(" +
                             js_string_literal(forged) + ");",
                         kBridgeWorld));
  EXPECT_EQ(forged_reply["id"], 7);
  EXPECT_EQ(forged_reply["ok"], false);
  // The reply carries the bare text, so the 11 characters of "err:string:" that call() puts in
  // front are cut off. The message is refused as one from an empty origin, though the page's real
  // origin would be accepted.
  EXPECT_EQ(forged_reply["error"], refusal("main", "").substr(11));
  // One run after the navigation without a document and one on the slow page; the refused and the
  // forged calls added none.
  EXPECT_EQ(ran, (std::vector<std::string>{"x", "x"}));
}

TEST_F(BridgeTest, RepliesReachThePageAsDataWhateverTheyContain) {
  ASSERT_TRUE(open("main", "http://localhost:8001/page.html"));
  // Each text would break out of a different context if replies were pasted into a script: a
  // script element, a double-quoted string, a single-quoted string. The last one mixes
  // backslashes, a newline, the line separator U+2028, an emoji and an accented letter, which must
  // come back unchanged.
  const std::vector<std::string> texts = {
      "</script><script>window.injected = true;</script>",
      "\"); window.injected = true; //",
      "'; window.injected = true; '",
      "\\\" \\\\ \n \xE2\x80\xA8 \xF0\x9F\x98\x80 \xC3\xA9",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string arg = js_string_literal(text);
    const std::string json = Json(text).dump();
    EXPECT_EQ(call("main", "veltaraShell.invoke('echo', {text: " + arg + "})"), "ok:" + json);
    EXPECT_EQ(call("main", "veltaraShell.invoke('fail', {text: " + arg + "})"),
              "err:string:" + text);
    // The three commands cover three ways into a reply: a value, a returned error and an
    // exception.
    EXPECT_EQ(call("main", "veltaraShell.invoke('throws', {text: " + arg + "})"),
              "err:string:throws : " + text);
  }
  EXPECT_EQ(
      call("main", R"(veltaraShell.invoke('value', {value: {a: [1, 2.5, null, true], b: "é"}}))"),
      R"(ok:{"a":[1,2.5,null,true],"b":"é"})");
  EXPECT_EQ(call("main", "veltaraShell.invoke('value')"), "ok:null");
  // A text that had run as code would have set this variable, even if the reply itself looked
  // right.
  EXPECT_EQ(run_js(view("main"), "return String(window.injected);"), "undefined");
}

TEST_F(BridgeTest, EveryCallSettlesOnceWhateverThePageSendsOrTheShellAnswers) {
  ASSERT_TRUE(open("main", "http://localhost:8001/page.html"));
  // Refused in the page, before anything is sent.
  EXPECT_EQ(
      call("main", "veltaraShell.invoke(42)"),
      "err:string:veltaraShell.invoke(name, args) : le nom de la commande doit etre un texte");
  // JSON.stringify throws on a cyclic object, and on a BigInt in the next case. Only the start of
  // the text is compared, because the rest is the engine's own message.
  EXPECT_EQ(call("main",
                 "(() => { const a = {}; a.self = a; "
                 "return veltaraShell.invoke('echo', a); })()")
                .rfind("err:string:Arguments illisibles pour la commande echo : ", 0),
            0u);
  EXPECT_EQ(call("main", "veltaraShell.invoke('echo', {text: 1n})")
                .rfind("err:string:Arguments illisibles pour la commande echo : ", 0),
            0u);
  // Shows that the three refusals above came from the page's side, as the handler records whatever
  // reaches it.
  EXPECT_TRUE(messages.empty());
  // Refused by the dispatcher, each with its own text.
  EXPECT_EQ(call("main", "veltaraShell.invoke('ECHO', {text: 'x'})"),
            "err:string:command ECHO not found");
  EXPECT_EQ(call("main", "veltaraShell.invoke('echo', {})"),
            "err:string:" + *bridge::check_args("echo", {{"text", ArgType::text}}, Json::object()));
  // A lone surrogate is valid for JSON.stringify: it arrives as U+FFFD and the call settles.
  EXPECT_EQ(call("main", "veltaraShell.invoke('echo', {text: 'a\\udc00b'})"),
            "ok:\"a\xEF\xBF\xBD"
            "b\"");
  // A handler that drops the call, and no handler at all.
  shell->set_message_handler([](const ScriptMessage&, const std::function<void(std::string)>&) {});
  // The handler returns without calling respond or keeping a copy, so the shell has to settle the
  // call itself or the page's promise would stay pending.
  EXPECT_EQ(call("main", "veltaraShell.invoke('echo', {text: 'x'})"),
            "err:string:Aucune reponse du shell");
  shell->set_message_handler(nullptr);
  EXPECT_EQ(call("main", "veltaraShell.invoke('echo', {text: 'x'})"),
            "err:string:Aucune commande n'est disponible");
  // Answering twice sends one reply: the second finds nothing to settle.
  shell->set_message_handler(
      [](const ScriptMessage&, const std::function<void(std::string)>& respond) {
        respond(R"({"id":1,"ok":true,"value":"first"})");
        respond(R"({"id":1,"ok":true,"value":"second"})");
      });
  EXPECT_EQ(call("main", "veltaraShell.invoke('echo', {text: 'x'})"), "ok:\"first\"");
}

TEST_F(BridgeTest, AnOversizedRequestThePageDispatchesItselfIsRefusedBeforeTheShell) {
  ASSERT_TRUE(open("main", "http://localhost:8001/page.html"));
  // Not through veltaraShell.invoke, which refuses it: the page's own request event.
  const std::string reply = call("main", R"(new Promise((resolve) => {
    document.addEventListener('veltara-shell-reply', (e) => {
      if (e.detail.startsWith('77\n')) resolve(e.detail.slice(3));
    }, true);
    document.dispatchEvent(new CustomEvent('veltara-shell-request', {
      detail: '77\n' + 'x'.repeat(32 * 1024 * 1024 + 1), cancelable: true }));
  }))");
  // The limit is 32 * 1024 * 1024 = 33554432 characters and the request has one more, 33554433;
  // the "77" and newline in front are not counted. The text is searched for, not compared whole,
  // because the reply comes back as JSON inside another string. The failure output is cut to 200
  // characters.
  EXPECT_NE(reply.find("Message trop volumineux : 33554433 caracteres, au plus 33554432"),
            std::string::npos)
      << reply.substr(0, 200);
  EXPECT_TRUE(messages.empty());
}

TEST_F(BridgeTest, AThousandCallsInFlightAreAllAnsweredWithTheirOwnResults) {
  ASSERT_TRUE(open("main", "http://localhost:8001/page.html"));
  // Sync and task commands interleaved: replies come back in another order than the calls.
  EXPECT_EQ(run_js(view("main"),
                   "const calls = [];"
                   "for (let i = 0; i < 1000; ++i)"
                   "  calls.push(veltaraShell.invoke(i % 3 ? 'echo' : 'later', {text: 'n' + i}));"
                   "const results = await Promise.allSettled(calls);"
                   "return results.filter((r, i) => r.value !== 'n' + i).length;"),
            "0");
  // The page would not notice a second reply to a settled call, so the dispatcher's replies are
  // counted as well.
  EXPECT_EQ(replies, 1000);
}

TEST_F(BridgeTest, RepliesToAClosedWindowAreDroppedAndTheOthersStillServed) {
  ASSERT_TRUE(open("main", "http://localhost:8001/page.html"));
  ASSERT_TRUE(open("panneau-1", "http://localhost:8001/page.html"));
  hold_tasks = true;
  ASSERT_TRUE(
      shell->eval("main", "for (let i = 0; i < 20; ++i) veltaraShell.invoke('later', {text: 'x'});")
          .ok());
  // eval does not wait for the script, so the window may be closed only once all 20 calls have
  // reached the dispatcher and their tasks are held.
  ASSERT_TRUE(wait_until([&] { return held.size() == 20; }));
  ASSERT_TRUE(shell->close("main").ok());
  // Each task runs on a thread of its own, as it would on the worker, so its reply has to be
  // posted back to the UI thread and finds the window already closed.
  for (auto& task : held) std::thread(task).join();
  held.clear();
  ASSERT_TRUE(wait_until([&] { return replies == 20; }));
  // Must come before the last call, whose task would otherwise be held too and not answered.
  hold_tasks = false;
  EXPECT_EQ(call("panneau-1", "veltaraShell.invoke('later', {text: 'y'})"), "ok:\"y\"");
}

TEST_F(BridgeTest, EachCommittedDocumentIsJudgedOnceBeforeItsCallsEventsAndScripts) {
  std::vector<std::pair<std::string, std::string>> asked;
  bool admit = false;
  shell->set_document_check([&](const std::string& label, const std::string& origin) {
    asked.emplace_back(label, origin);
    return admit;
  });
  // The filter accepts the backend's origin, so the events refused below are refused because of
  // the document check alone.
  shell->set_event_filter(
      [](const std::string&, const std::string& origin) { return origin == kBackend; });
  const auto title = [&] { return run_js(view("main"), "return document.title;"); };

  ASSERT_TRUE(open("main", "http://localhost:8001/page.html"));
  const std::string refused = call("main", "veltaraShell.invoke('echo', {text: 'x'})");
  EXPECT_EQ(refused.rfind("err:string:Commande refusee : cette page de", 0), 0u) << refused;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages.back().admitted);
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(shell->emit_to("main", "greet", "1").ok());
  EXPECT_FALSE(shell->eval_in_trusted_page("main", "document.title = 'ran'").ok());

  // The next document is judged anew.
  admit = true;
  // Setting admit does not change the verdict on the current document; a new document has to
  // commit before the check is asked again.
  ASSERT_TRUE(shell->close("main").ok());
  ASSERT_TRUE(open("main", "http://localhost:8001/page.html"));
  EXPECT_EQ(call("main", "veltaraShell.invoke('echo', {text: 'x'})"), "ok:\"x\"");
  EXPECT_TRUE(messages.back().admitted);
  EXPECT_TRUE(shell->emit_to("main", "greet", "2").ok());
  EXPECT_TRUE(shell->eval_in_trusted_page("main", "document.title = 'ran'").ok());
  EXPECT_TRUE(wait_until([&] { return title() == "ran"; })) << title();
  // Two documents, two questions: the call, the event and the script that followed each load used
  // the verdict already given.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"main", kBackend},
                                                                     {"main", kBackend}}));
}

TEST_F(BridgeTest, EventsReachOnlyThePagesTheFilterAccepts) {
  std::vector<std::pair<std::string, std::string>> asked;
  const auto received = [&](const std::string& label) {
    return run_js(view(label), "return received;");
  };
  // Without a filter, only the embedded pages receive events.
  ASSERT_TRUE(open("main", "http://localhost:8001/page.html"));
  EXPECT_FALSE(shell->emit_to("main", "greet", "1").ok());
  EXPECT_EQ(received("main"), "[]");

  shell->set_event_filter([&](const std::string& label, const std::string& origin) {
    asked.emplace_back(label, origin);
    return origin == kEmbeddedOrigin || (label == "main" && origin == kBackend);
  });
  ASSERT_TRUE(open("other", "http://localhost:8001/page.html"));
  ASSERT_TRUE(open("splashscreen", "http://127.0.0.1:8001/page.html"));
  EXPECT_TRUE(shell->emit_to("main", "greet", "2").ok());
  EXPECT_FALSE(shell->emit_to("other", "greet", "3").ok());
  EXPECT_FALSE(shell->emit_to("splashscreen", "greet", "4").ok());
  // One question per event, in the order sent. The first event is missing because no filter was
  // set at that time.
  EXPECT_EQ(
      asked,
      (std::vector<std::pair<std::string, std::string>>{
          {"main", kBackend}, {"other", kBackend}, {"splashscreen", "http://127.0.0.1:8001"}}));
  EXPECT_TRUE(wait_until([&] { return received("main") == "[2]"; }));
  EXPECT_EQ(received("other"), "[]");
  EXPECT_EQ(received("splashscreen"), "[]");

  // Events sent while a page loads are judged against the page that loaded.
  ASSERT_TRUE(shell->close("main").ok());
  ASSERT_TRUE(shell->close("other").ok());
  // The windows are created directly because open() would wait for the load, and the events must
  // be sent before it ends.
  WindowSpec main = desc("main");
  main.embedded = false;
  main.page = "http://localhost:8001/page.html";
  WindowSpec other = main;
  other.label = "other";
  ASSERT_TRUE(shell->create_window(main).ok());
  ASSERT_TRUE(shell->create_window(other).ok());
  // Success here means only that the event was accepted for later. The event for "other" is
  // accepted in the same way, then dropped when the filter refuses the page that has loaded.
  EXPECT_TRUE(shell->emit_to("main", "greet", "5").ok());
  EXPECT_TRUE(shell->emit_to("other", "greet", "6").ok());
  ASSERT_TRUE(wait_loaded("main") && wait_loaded("other"));
  EXPECT_TRUE(wait_until([&] { return received("main") == "[5]"; }));
  EXPECT_EQ(received("other"), "[]");
}

}  // namespace
}  // namespace veltara::platform::gtk::testing
