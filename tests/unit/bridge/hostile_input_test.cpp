// What a page can send that a well-behaved one would not: the bridge answers every call, in time
// linear in what was sent, and quotes and logs only a bounded, escaped part of it.
#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>

#include "capture.hpp"
#include "main/bridge/dispatcher.hpp"
#include "main/bridge/message.hpp"
#include "main/commands/general_commands.hpp"
#include "main/menu/menu.hpp"
#include "main/panels/window_kinds.hpp"

namespace veltara::bridge {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// The caller for the tests that go through the dispatcher; the access rule accepts it, so refusals
// there come from the message itself.
const Caller kMain{"main", "http://localhost:8001", true};

// Both posters run their work at once on the calling thread. Even a message large enough to be
// handed to a worker is therefore answered before handle returns, which the call helper relies on.
Dispatcher make_dispatcher() {
  return Dispatcher(
      {{"echo",
        Run::sync,
        {{"text", ArgType::text}},
        [](const Args& a, const Caller&) -> Result<Json> { return Json(a.text("text")); }},
       {"app_version",
        Run::sync,
        {},
        [](const Args&, const Caller&) -> Result<Json> { return Json("1.0"); }}},
      panels::access_rule(), [](const std::function<void()>& work) { work(); },
      [](const std::function<void()>& fn) { fn(); });
}

// Collects replies in a local vector, which works only because the posters above run inline. Gives
// a null Json if no reply came.
Json call(const Dispatcher& d, const std::string& message) {
  std::vector<Json> replies;
  d.handle(kMain, message, [&](const std::string& r) { replies.push_back(Json::parse(r)); });
  EXPECT_EQ(replies.size(), 1U);
  return replies.empty() ? Json() : replies[0];
}

// Wall-clock time, unlike the processor time below, so it also counts time spent waiting.
double seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// Processor time this process has used: what a loaded machine's other processes don't inflate.
double cpu_seconds() {
  // The cast comes first so that the division keeps fractions of a second where clock_t is an
  // integer type.
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

TEST(HostileMessages, LoneSurrogatesBecomeTheReplacementCharacterAndTheCallIsAnswered) {
  const auto d = make_dispatcher();
  struct Case {
    std::string text;  // the JSON string's body as sent
    std::string value;
  } cases[] = {
      {R"(a\ud800b)",
       "a\xEF\xBF\xBD"
       "b"},
      {R"(\udc00)", "\xEF\xBF\xBD"},
      {R"(\ud800\ud800\udc00)", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // a lone one, then a pair
      {R"(x\\ud800)", R"(x\ud800)"},                              // an escaped backslash
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"raw \xED\xA0\x80 bytes", "raw \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD bytes"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The text is spliced in unescaped, so the decoder sees the exact bytes of the case.
    const Json reply = call(d, R"({"id":5,"name":"echo","args":{"text":")" + c.text + R"("}})");
    EXPECT_EQ(reply["id"], 5) << c.text;
    EXPECT_EQ(reply["ok"], true) << c.text << " " << reply.dump();
    EXPECT_EQ(reply["value"], c.value) << c.text;
  }
}

TEST(HostileMessages, HugeKeyCountsAndListsCostLinearTime) {
  const auto d = make_dispatcher();
  // A quadratic decoding took seconds for 100,000 keys; linear takes milliseconds. Counted in
  // processor time, so that other processes on a loaded machine don't count against it.
  const auto with_keys = [&](int n) {
    std::string message = R"({"id":1,"name":"app_version","args":{)";
    // Gives "k0":1,"k1":1 and so on, all distinct, with a comma before each key but the first.
    for (int i = 0; i < n; ++i) message += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    message += "}}";
    // Started once the message is built, so only decoding, the call and its reply are measured.
    const double start = cpu_seconds();
    // The command declares no arguments; the surplus keys are ignored and the call still succeeds.
    EXPECT_EQ(call(d, message)["value"], "1.0");
    return cpu_seconds() - start;
  };
  EXPECT_LT(with_keys(100000), 2.0);

  const auto with_modules = [](int n) {
    std::vector<std::string> modules;
    modules.reserve(static_cast<size_t>(n));
    // For n = 200,000 the remainder is taken by 100,001, so m0 to m100000 each appear once and the
    // last 99,999 entries repeat earlier names.
    for (int i = 0; i < n; ++i) modules.push_back("m" + std::to_string(i % (n / 2 + 1)));
    const double start = cpu_seconds();
    const Json result =
        menu::menu_conditions([](std::string_view) { return true; }, modules, modules);
    // Repeated names collapse into one member each.
    EXPECT_EQ(result["modules"].size(), static_cast<size_t>(n / 2 + 1));
    EXPECT_EQ(result["modules"].begin().key(), "m0");  // first-seen order kept
    return cpu_seconds() - start;
  };
  EXPECT_LT(with_modules(200000), 2.0);
}

TEST(HostileMessages, RepeatedKeysKeepTheLastValueInTheFirstPlace) {
  const auto parsed = parse_message(R"({"a":1,"b":2,"a":3})", 8);
  ASSERT_TRUE(parsed.ok());
  // The second a replaces the value 1 by 3 but does not move the key behind b.
  EXPECT_EQ(parsed->dump(), R"({"a":3,"b":2})");
}

TEST(HostileMessages, DeepNestingIsRefusedWithTheIdLessErrorAndNoCrash) {
  const auto d = make_dispatcher();
  // Deep enough that a decoder recursing once per level could exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Json reply = call(d, R"({"id":1,"name":"echo","args":{"text":)" + deep + "}}");
  EXPECT_EQ(reply["ok"], false);
  // The text names no command or argument: the message was refused while being decoded, before any
  // lookup.
  EXPECT_EQ(reply["error"], "message invalide : message nested too deeply");
}

TEST(HostileMessages, ErrorsQuoteAtMostTwoHundredCharactersOfWhatThePageSent) {
  const auto d = make_dispatcher();
  // NOLINTNEXTLINE(bugprone-string-constructor): ten million characters on purpose
  const std::string name(10'000'000, 'x');
  const Json reply = call(d, R"({"id":1,"name":")" + name + R"("})");
  // Ten million characters shrink to 200 and an ellipsis.
  EXPECT_EQ(reply["error"], "command " + std::string(200, 'x') + "… not found");

  const Json refused =
      call(d, R"({"id":1,"name":"echo","args":{"text":"\ud800)" + std::string(1000, 'y') + "}");
  // The text string is never closed, so the whole message is invalid. The limit of 400 leaves room
  // for fixed wording around the quoted part.
  EXPECT_LT(refused["error"].get<std::string>().size(), 400U);

  panels::access_rule().check({"main", std::string(5000, 'o'), true});
  // The origin comes from outside as well, so its 5,000 characters must be shortened in the
  // refusal.
  EXPECT_LT(panels::access_rule().check({"main", std::string(5000, 'o'), true})->size(), 400U);
}

TEST(Quoting, CapsBetweenCharactersAndEscapesWhatCouldForgeALogLine) {
  EXPECT_EQ(capped("short"), "short");
  // Exactly 200 characters are left whole; the ellipsis appears only when something was cut.
  EXPECT_EQ(capped(std::string(200, 'a')), std::string(200, 'a'));
  // The limit counts characters, not bytes: é takes two bytes, and a limit of 2 keeps two whole
  // letters.
  EXPECT_EQ(capped("ééé", 2), "éé…");
  EXPECT_EQ(loggable("a\nb\rc\td"), "a\\nb\\rc\\td");
  EXPECT_EQ(loggable(std::string("a\0b", 3)), "a\\0b");
  EXPECT_EQ(loggable("\x1b[2J\x7f"), "\\x1B[2J\\x7F");
  // The bytes C2 9B encode U+009B. The literal is split so that the 1 is not read as part of the
  // hex escape.
  EXPECT_EQ(loggable("\xC2\x9B"
                     "1m"),
            "\\u009B1m");  // C1 control sequence introducer
  EXPECT_EQ(loggable("x\u2028y"), "x\\u2028y");
  // A byte that isn't valid UTF-8 is shown as its hex value, while valid accented text, next,
  // stays readable.
  EXPECT_EQ(loggable("bad \xff"), "bad \\xFF");
  EXPECT_EQ(loggable("é/ü"), "é/ü");
  EXPECT_EQ(loggable(std::string(300, 'z')), std::string(200, 'z') + "…");
}

// Gives each test its own folder and captures the console, because the file commands print what
// they do.
class HostilePaths : public ::testing::Test {
 protected:
  fakes::TempDir dir;
  fakes::CapturedConsole console;
};

TEST_F(HostilePaths, APathWithANulIsRefusedNotCutAndIsLoggedEscaped) {
  const std::string real = dir.write("hostname", "secret").string();
  // The length 5 keeps the leading NUL. A C function given this path would stop there and open the
  // existing hostname file.
  const std::string path = real + std::string("\0.txt", 5);
  auto read = read_text_file(path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Failed to read file: path contains a NUL character");

  auto written = write_text_file(path, "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Failed to write file: path contains a NUL character");
  // The refused write must not have touched the file whose name precedes the NUL.
  EXPECT_EQ(fakes::read_file(real), "secret");
  EXPECT_NE(console.out().find("[Command] read_text_file: " + real + "\\0.txt\n"),
            std::string::npos)
      << console.out();
}

// POSIX FIFOs and /dev devices; Windows has neither.
#ifndef _WIN32
TEST_F(HostilePaths, FifosAndDevicesAreRefusedWithoutBlocking) {
  const auto fifo = (dir / "pipe").string();
  // Nobody opens the other end, so an ordinary blocking open of this pipe would wait forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir / "link-to-zero").string();
  // The link has a harmless name in an ordinary folder; what counts is the file it leads to.
  std::filesystem::create_symlink("/dev/zero", link);
  for (const std::string& path : {fifo, std::string("/dev/zero"), link}) {
    // Runs on another thread so that the wait below can be limited to five seconds.
    auto outcome = std::async(std::launch::async, [&] {
      return std::pair(read_text_file(path), write_text_file(path, "x"));
    });
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready) << path << " blocked";
    const auto [read, written] = outcome.get();
    EXPECT_EQ(read.error(), "Failed to read file: not a regular file") << path;
    EXPECT_EQ(written.error(), "Failed to write file: not a regular file") << path;
  }
}
#endif

TEST_F(HostilePaths, AFileTooLargeToReturnIsRefusedWithoutReadingIt) {
  const auto path = dir / "sparse";
  { std::ofstream(path).put('a'); }
  // One byte over the limit, the smallest size that must be refused.
  std::filesystem::resize_file(path, kMaxReadBytes + 1);  // sparse: costs no disk
  const auto start = steady_clock::now();
  auto read = read_text_file(path.string());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Failed to read file: " + too_large_text(kMaxReadBytes + 1));
  EXPECT_LT(seconds_since(start), 0.5);
}

}  // namespace
}  // namespace veltara::bridge
