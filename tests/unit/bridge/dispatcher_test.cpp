/*
 * Feeds JSON text to a Dispatcher built on small test commands and inspects the JSON text it
 * answers with. A message passes through decoding, the caller check, name lookup and argument
 * checks before its handler runs, and every stage that can refuse does so with an error reply.
 * Sync commands answer before handle returns. Task commands and very large messages go through two
 * queues that the tests drain by hand, so the tests choose when the worker and the UI thread make
 * progress. The access rule is also tested on its own, without a dispatcher.
 */
#include "main/bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "main/panels/window_kinds.hpp"

namespace veltara::bridge {
namespace {

// A caller the access rule accepts: known window label, the backend's exact origin, top-level
// document. The refusal tests change one of these at a time.
const Caller kMain{"main", "http://localhost:8001", true};

// Owns a dispatcher whose worker and UI posters only append to deques. Nothing runs on another
// thread, so a test can check the state between the moment work is queued and the moment it runs.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest()
      : dispatcher(
            {
                {"echo",
                 Run::sync,
                 {{"text", ArgType::text}, {"note", ArgType::optional_text}},
                 [this](const Args& a, const Caller&) -> Result<Json> {
                   // Counts real executions, so a test can prove that a refused message stopped
                   // before the handler and did not merely get an error reply.
                   ++calls;
                   // An absent note and a null note both give an empty optional, so "a" alone
                   // comes back as "a".
                   return Json(a.text("text") + a.optional_text("note").value_or(""));
                 }},
                {"typed",
                 Run::sync,
                 {{"flag", ArgType::boolean},
                  {"names", ArgType::text_array},
                  {"jeton", ArgType::u64},
                  {"x", ArgType::i32},
                  {"facteur", ArgType::optional_number}},
                 [](const Args& a, const Caller&) -> Result<Json> {
                   Json j = Json::object();
                   j["jeton"] = a.u64("jeton");
                   j["x"] = a.i32("x");
                   // Read as a floating-point number: 2 sent by the page is dumped as 2.0, and an
                   // omitted value shows up as -1.
                   j["facteur"] = a.optional_number("facteur").value_or(-1);
                   return j;
                 }},
                {"fails",
                 Run::sync,
                 {},
                 [](const Args&, const Caller&) -> Result<Json> {
                   return make_error("Echec voulu");
                 }},
                {"throws",
                 Run::sync,
                 {},
                 [](const Args&, const Caller&) -> Result<Json> {
                   // An exception must not escape handle; it becomes an error reply made of the
                   // command's name and the exception's text.
                   throw std::runtime_error("boom");
                 }},
                {"slow",
                 Run::task,
                 {},
                 [](const Args&, const Caller& c) -> Result<Json> { return Json(c.window_label); }},
            },
            panels::access_rule(),
            [this](std::function<void()> work) { tasks.push_back(std::move(work)); },
            [this](std::function<void()> fn) { ui.push_back(std::move(fn)); }) {}

  // The reply callback refers to a local vector, so this suits only messages answered before
  // handle returns. Tests of queued work call handle themselves with storage that outlives the
  // queues' draining.
  std::vector<Json> send(const std::string& message, const Caller& caller = kMain) {
    std::vector<Json> replies;
    dispatcher.handle(caller, message,
                      [&](const std::string& r) { replies.push_back(Json::parse(r)); });
    return replies;
  }
  // Expects exactly one reply. With none it returns a null Json, so the test reports a failure
  // instead of indexing an empty vector.
  Json one(const std::string& message, const Caller& caller = kMain) {
    auto replies = send(message, caller);
    EXPECT_EQ(replies.size(), 1u) << message;
    return replies.empty() ? Json() : replies[0];
  }

  int calls = 0;
  std::deque<std::function<void()>> tasks;
  std::deque<std::function<void()>> ui;
  // Declared after the counter and the queues because its handlers and posters reach them through
  // this: they are built before it and destroyed after it.
  Dispatcher dispatcher;
};

// Replies travel as ASCII text (the engine carries it one byte per character) and still give the
// page back exactly what the command returned; text that is not UTF-8 arrives as U+FFFD.
TEST(ReplyText, IsAsciiAndParsesBackToTheSameValue) {
  // Each pair is the value returned by a command and the value the page must read. The literal
  // after \xFF is split because a hex escape would otherwise swallow the b. The NUL case passes
  // its length, 7, since construction from a plain literal would stop after "nul".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xC3\xA9l\xC3\xA8ve \xE2\x80\xA8 </script> \"q\" \\ \n\t",
       "\xC3\xA9l\xC3\xA8ve \xE2\x80\xA8 </script> \"q\" \\ \n\t"},
      {"\xF0\x9F\x94\xAC isotope", "\xF0\x9F\x94\xAC isotope"},  // outside the BMP
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {std::string("nul\0end", 7), std::string("nul\0end", 7)},
  };
  for (const auto& [value, expected] : cases) {
    // The id holds an accented letter too, so the escaping is checked on both the id and the
    // value.
    const std::string reply = reply_ok(Json("id-\xC3\xA9"), Json(value));
    for (const char c : reply) {
      ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << reply;
    }
    const Json parsed = Json::parse(reply);
    // rfind with position 0 is a prefix test. It fixes the member order id, ok, value and the
    // escaped form of é.
    EXPECT_EQ(reply.rfind(R"({"id":"id-\u00e9","ok":true,"value":)", 0), 0u) << reply;
    EXPECT_EQ(parsed["id"], "id-\xC3\xA9");
    EXPECT_EQ(parsed["ok"], true);
    EXPECT_EQ(parsed["value"], expected);
  }
  const Json error = Json::parse(reply_error(7, "Fichier \xC2\xAB x \xC2\xBB introuvable"));
  EXPECT_EQ(error["error"], "Fichier \xC2\xAB x \xC2\xBB introuvable");
}

TEST_F(DispatcherTest, AnswersWithTheIdAndTheValue) {
  // Comparing the dumped text rather than members also fixes the member order and the number type
  // of the id, which is echoed as sent.
  EXPECT_EQ(one(R"({"id":7,"name":"echo","args":{"text":"a","note":"b"}})").dump(),
            R"({"id":7,"ok":true,"value":"ab"})");
  // A string id is as valid as a number, and a null optional argument counts as absent.
  EXPECT_EQ(one(R"({"id":"x","name":"echo","args":{"text":"a","note":null}})")["value"], "a");
  // The message has no args member at all, which is accepted for a command that declares no
  // arguments.
  EXPECT_EQ(one(R"({"id":1,"name":"fails"})").dump(),
            R"({"id":1,"ok":false,"error":"Echec voulu"})");
  EXPECT_EQ(one(R"({"id":1,"name":"throws"})")["error"], "throws : boom");
}

TEST_F(DispatcherTest, UnknownNamesAreRejectedExactlyAsSent) {
  // Names are compared byte for byte: a different case, a trailing space and an empty name all
  // miss, and the error repeats the name without trimming it.
  for (const char* name : {"Echo", "echo ", "ECHO", "read_file", ""}) {
    Json message = {{"id", 3}, {"name", name}, {"args", Json::object()}};
    EXPECT_EQ(one(message.dump())["error"], std::string("command ") + name + " not found");
  }
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheArgumentAndTheCommandAndStopTheCall) {
  // Each row holds the raw JSON of the args member and a part of the expected error. Keys are
  // case-sensitive, so Text does not satisfy text, and an array in place of the object is refused
  // without naming an argument.
  const struct {
    const char* args;
    const char* fragment;
  } cases[] = {
      {R"({})", "invalid args `text` for command `echo`: command echo missing required key text"},
      {R"({"Text":"a"})", "missing required key text"},
      {R"({"text":5})", "invalid args `text` for command `echo`: invalid type: integer `5`"},
      {R"({"text":"a","note":false})", "invalid args `note` for command `echo`"},
      {R"([1])", "invalid args for command `echo`"},
  };
  for (const auto& c : cases) {
    Json reply = one(std::string(R"({"id":1,"name":"echo","args":)") + c.args + "}");
    EXPECT_FALSE(reply["ok"].get<bool>()) << c.args;
    EXPECT_NE(reply["error"].get<std::string>().find(c.fragment), std::string::npos)
        << reply["error"];
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(DispatcherTest, NumbersMustFitTheArgumentType) {
  // Completes an args object whose flag and names are already valid, so a refusal can come only
  // from the members passed in.
  auto call = [&](const std::string& rest) {
    return one(R"({"id":1,"name":"typed","args":{"flag":true,"names":["a"],)" + rest + "}}");
  };
  // The largest u64, 2^64-1, and the smallest i32, -2^31, must survive exactly; a detour through a
  // double would round the first one.
  EXPECT_EQ(call(R"("jeton":18446744073709551615,"x":-2147483648,"facteur":2)")["value"].dump(),
            R"({"jeton":18446744073709551615,"x":-2147483648,"facteur":2.0})");
  // The values just outside the ranges are refused rather than wrapped: -1 and 2^64 for u64, 2^31
  // and -2^31-1 for i32. A fraction is not truncated, and a numeric string is not converted.
  for (const char* bad :
       {R"("jeton":-1,"x":0)", R"("jeton":1.5,"x":0)", R"("jeton":18446744073709551616,"x":0)",
        R"("jeton":1,"x":2147483648)", R"("jeton":1,"x":-2147483649)",
        R"("jeton":1,"x":0,"facteur":"2")", R"("jeton":"1","x":0)"}) {
    EXPECT_FALSE(call(bad)["ok"].get<bool>()) << bad;
  }
  // Every element of a text array is checked, not just the first: the 1 after "a" refuses the
  // call.
  EXPECT_FALSE(
      one(R"({"id":1,"name":"typed","args":{"flag":true,"names":["a",1],"jeton":1,"x":0}})")["ok"]
          .get<bool>());
}

TEST_F(DispatcherTest, SurvivesAnythingAPageCanPost) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // 100 MiB of text in a valid message, large enough to be decoded away from the UI thread.
  const std::string huge = R"({"id":1,"name":"echo","args":{"text":")" +
                           std::string(size_t{100} * 1024 * 1024, 'a') + "\"}}";
  // Each of these must give exactly one refusal. They cover text that isn't JSON, JSON that isn't
  // a call, trailing text, an object used as id, nesting hidden in an undeclared argument, and
  // 1e400, which is beyond the range of a double.
  const std::vector<std::string> messages = {
      "",
      "not json",
      "42",
      "[]",
      "null",
      R"({"id":1})",
      R"({"id":1,"name":5})",
      R"({"id":1,"name":"echo","args":"text"})",
      R"({"id":1,"name":"echo","args":{"text":"a"}} trailing)",
      R"({"id":{"nested":true},"name":"echo","args":{"text":"a"}})",
      R"({"id":1,"name":"echo","args":{"text":"a","x":)" + deep + "}}",
      deep,
      R"({"id":1,"name":"typed","args":{"flag":true,"names":[],"jeton":1e400,"x":0}})"};
  for (const auto& m : messages) {
    auto replies = send(m);
    ASSERT_EQ(replies.size(), 1u) << m.substr(0, 80);
    EXPECT_FALSE(replies[0]["ok"].get<bool>()) << m.substr(0, 80);
  }
  std::vector<std::string> raw;
  dispatcher.handle(kMain, huge, [&](std::string r) { raw.push_back(std::move(r)); });
  // Decoded on a worker, run and answered on the UI thread.
  EXPECT_TRUE(raw.empty());
  // Work in one queue can add work to the other, so both are drained in turn until a whole pass
  // leaves them empty.
  while (!tasks.empty() || !ui.empty()) {
    for (auto* queue : {&tasks, &ui}) {
      while (!queue->empty()) {
        // Moved out and popped before it runs, so anything it queues is simply appended and picked
        // up by the same loop.
        auto fn = std::move(queue->front());
        queue->pop_front();
        fn();
      }
    }
  }
  ASSERT_EQ(raw.size(), 1u);
  // The echoed text plus the 29 characters around it: 104,857,600 + 29. Comparing sizes and a
  // short prefix avoids printing 100 MiB on failure.
  EXPECT_EQ(raw[0].size(),
            size_t{100} * 1024 * 1024 + std::string(R"({"id":1,"ok":true,"value":""})").size());
  EXPECT_EQ(raw[0].rfind(R"({"id":1,"ok":true,"value":"aaa)", 0), 0u);
}

TEST_F(DispatcherTest, RefusesCallersOutsideTheBackendsPagesInItsWindows) {
  const Caller refused[] = {
      {"main", "http://127.0.0.1:8001", true},      {"main", "http://localhost:8002", true},
      {"main", "https://localhost:8001", true},     {"main", "", true},
      {"main", "http://localhost:8001", false},     {"splashscreen", "http://localhost:8001", true},
      {"panneau-5", "http://localhost:8001", true}, {"Main", "http://localhost:8001", true},
  };
  for (const auto& caller : refused) {
    Json reply = one(R"({"id":9,"name":"echo","args":{"text":"a"}})", caller);
    // A refusal still carries the id, so the page can match it to its call.
    EXPECT_EQ(reply["id"], 9);
    EXPECT_FALSE(reply["ok"].get<bool>()) << caller.window_label << " " << caller.origin;
    EXPECT_NE(reply["error"].get<std::string>().find("Commande refusee"), std::string::npos);
  }
  EXPECT_EQ(calls, 0);
  // The accepted labels end at panneau-4; panneau-5 is among the refused ones above.
  for (const char* label : {"main", "panneau-1", "panneau-2", "panneau-3", "panneau-4"}) {
    EXPECT_TRUE(one(R"({"id":1,"name":"echo","args":{"text":"a"}})",
                    {label, "http://localhost:8001", true})["ok"]
                    .get<bool>());
  }
}

// The embedded stopped page reaches its title bar's window controls and its two buttons, in any
// window of a known kind; nothing else reaches them through it, and only it reaches its buttons.
TEST(StoppedPageAccess, OnlyTheStoppedPageCallsItsFewCommands) {
  const std::string stopped = "veltara://app/stopped.html?lang=fr&edition=veltara&controls=1";
  // Builds a caller with the embedded pages' origin. An empty url means the usual stopped-page
  // address, query string included.
  const auto page = [&](const char* label, std::string url = "", bool top = true,
                        bool admitted = true) {
    if (url.empty()) url = stopped;
    return Caller{label, "veltara://app", top, admitted, std::move(url)};
  };
  const Caller backend{"main", "http://localhost:8001", true, true, "http://localhost:8001/"};
  // The rows with the backend's origin but the stopped page's url show that the two buttons need
  // both the embedded origin and the address: window.close passes as for any backend page,
  // page.reload does not.
  const struct {
    Caller caller;
    const char* command = nullptr;
    bool allowed = false;
  } cases[] = {
      {page("main"), "window.minimize", true},
      {page("main"), "window.toggle_maximize", true},
      {page("main"), "window.close", true},
      {page("main"), "window.start_dragging", true},
      {page("main"), "page.reload", true},
      {page("main"), "app.quit", true},
      {page("splashscreen"), "page.reload", true},
      {page("panneau-3"), "window.close", true},
      {page("main", "veltara://app/stopped.html"), "app.quit", true},
      // Not one of its commands.
      {page("main"), "get_security_token", false},
      {page("main"), "relaunch_app", false},
      // Another embedded page, a look-alike address, a frame, a refused document, an unknown
      // window.
      {page("main", "veltara://app/index.html"), "page.reload", false},
      {page("splashscreen", "veltara://app/splash_veltara.html?lang=fr"), "window.close", false},
      {page("main", "veltara://app/stopped.html.evil"), "page.reload", false},
      {page("main", "veltara://app/stopped.htmlx?x"), "window.close", false},
      {page("main", "veltara://app/x/stopped.html"), "window.close", false},
      {page("main", stopped, false), "page.reload", false},
      {page("main", stopped, true, false), "page.reload", false},
      {page("panneau-5"), "page.reload", false},
      {Caller{"main", "http://localhost:8001", true, true, stopped}, "window.close", true},
      {Caller{"main", "http://localhost:8001", true, true, stopped}, "page.reload", false},
      // The backend's pages keep their window controls, not the stopped page's own buttons.
      {backend, "window.close", true},
      {backend, "get_security_token", true},
      {backend, "page.reload", false},
      {backend, "app.quit", false},
  };
  for (const auto& c : cases) {
    // The rule is asked directly. It returns the refusal text, or an empty optional when the call
    // is allowed.
    const auto refused = panels::access_rule().check(c.caller, c.command);
    EXPECT_EQ(!refused.has_value(), c.allowed)
        << c.caller.window_label << " " << c.caller.url << " " << c.command;
    if (refused) {
      EXPECT_EQ(refused->rfind("Commande refusee", 0), 0u) << *refused;
    }
  }
}

TEST_F(DispatcherTest, TaskCommandsReplyLaterThroughTheUiThread) {
  std::vector<std::string> replies;
  for (int i = 0; i < 1000; ++i) {
    dispatcher.handle({"panneau-2", "http://localhost:8001", true},
                      R"({"id":)" + std::to_string(i) + R"(,"name":"slow"})",
                      [&](std::string r) { replies.push_back(std::move(r)); });
  }
  EXPECT_TRUE(replies.empty());
  // Running the worker queue produces the values but must only queue the replies; they appear once
  // the UI queue runs.
  for (auto& t : tasks) t();
  EXPECT_TRUE(replies.empty());
  for (auto& u : ui) u();
  ASSERT_EQ(replies.size(), 1000u);
  // The last reply belongs to the last call, and the caller's label was kept until the handler
  // ran.
  EXPECT_EQ(replies[999], R"({"id":999,"ok":true,"value":"panneau-2"})");
}

TEST(DispatcherSetup, ANameRegisteredTwiceIsAnError) {
  auto handler = [](const Args&, const Caller&) -> Result<Json> { return Json(nullptr); };
  // The rows differ in how they run, yet the shared name is enough to clash. The null posters
  // don't matter because construction throws.
  EXPECT_THROW(Dispatcher({{"a", Run::sync, {}, handler}, {"a", Run::task, {}, handler}},
                          panels::access_rule(), nullptr, nullptr),
               std::logic_error);
}

}  // namespace
}  // namespace veltara::bridge
