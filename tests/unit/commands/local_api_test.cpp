/*
 * Tests the five commands that talk to the backend's local HTTP interface, first on the LocalApi
 * object, then as rows behind a dispatcher. A command first asks who holds port 8001; unless it is
 * the backend, nothing is sent and the token isn't read. Otherwise it reads the token, sends one
 * request and turns the answer into JSON, a boolean or an error. The HTTP client, token source and
 * port owner are fakes that record their use, so the tests check both results and what was or
 * wasn't attempted.
 */
#include "main/commands/local_api.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "capture.hpp"
#include "fake_platform.hpp"
#include "main/panels/window_kinds.hpp"

namespace veltara::bridge::local_api {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;
using namespace std::chrono_literals;

// A fixed value, so the tests can compare the header exactly and search the console output for a
// leak.
const std::string kToken = "tok-0123456789abcdefghijklmnopqrstuvwxyzABCDE";

// Connects a LocalApi to a recording HTTP client and to two counting callbacks. Tests choose the
// answer with answer or refuse, and the port's holder by assigning owner.
class LocalApiTest : public ::testing::Test {
 protected:
  fakes::FakeHttpClient http;
  platform::PortOwner owner = platform::PortOwner::ours;  // who holds port 8001
  int owner_checks = 0;
  int token_reads = 0;
  // The callbacks read the members at each call, so changing owner takes effect on the next
  // command. Declared last because it uses the members above.
  LocalApi api{http,
               [this] {
                 ++token_reads;
                 return kToken;
               },
               [this] {
                 ++owner_checks;
                 return owner;
               }};

  // Installs one answer for all later requests; the body is copied each time, so it can serve
  // many.
  void answer(long status, std::string body) {
    http.handler = [status, body = std::move(body)](const HttpRequest&) -> Result<HttpResponse> {
      return HttpResponse{status, body};
    };
  }
  // Simulates a transport failure: the client returns an error and there is no HTTP status at all.
  void refuse(std::string error) {
    http.handler = [error = std::move(error)](const HttpRequest&) -> Result<HttpResponse> {
      return make_error(error);
    };
  }
  // Expects a single recorded request, so tests clear the list between commands. The reference
  // points into that list and is invalid once it is cleared or grows.
  const HttpRequest& sent() {
    EXPECT_EQ(http.requests.size(), 1u);
    return http.requests.back();
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST_F(LocalApiTest, EachCommandSendsItsMethodPathHeadersAndCompactBody) {
  const Headers token{{"X-Veltara-Token", kToken}};
  const Headers token_json{{"X-Veltara-Token", kToken}, {"Content-Type", "application/json"}};
  // One command as a deferred call, with the request it must produce.
  struct Case {
    std::function<Result<Json>()> call;
    std::string method, url;
    Headers headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {[&] { return api.get_pending_authorizations(); }, "GET",
       "http://127.0.0.1:8001/api/local/pending-authorizations", token, ""},
      {[&] { return api.resolve_authorization("outil é", true, false); }, "POST",
       "http://127.0.0.1:8001/api/local/authorize-client", token_json,
       R"({"client_id":"outil é","authorized":true,"remember":false})"},
      {[&] { return api.get_api_access_config(); }, "GET",
       "http://127.0.0.1:8001/api/local/api-access-config", token, ""},
      {[&] { return api.set_api_access_mode("deny_all"); }, "POST",
       "http://127.0.0.1:8001/api/local/api-access-config", token_json, R"({"mode":"deny_all"})"},
      {[&] { return api.revoke_api_client("client-1"); }, "DELETE",
       "http://127.0.0.1:8001/api/local/authorized-client/client-1", token, ""},
  };
  // An empty object is enough for all five: the boolean commands then answer false, which still
  // counts as a successful call.
  answer(200, "{}");
  for (const auto& c : cases) {
    http.requests.clear();
    ASSERT_TRUE(c.call().ok()) << c.url;
    const HttpRequest& r = sent();
    EXPECT_EQ(r.method, c.method) << c.url;
    EXPECT_EQ(r.url, c.url);
    // Compared as an ordered list, so an extra header fails too. Content-Type goes only with the
    // requests that have a body.
    EXPECT_EQ(r.headers, c.headers) << c.url;
    EXPECT_EQ(r.body, c.body) << c.url;
  }
}

TEST_F(LocalApiTest, OnlyThePendingListBoundsItsWait) {
  answer(200, "{}");
  // The pending list allows 2 s to connect, 3 s to read and 2 s to write. These limit each phase;
  // no overall limit is set.
  ASSERT_TRUE(api.get_pending_authorizations().ok());
  EXPECT_EQ(sent().connect_timeout, 2s);
  EXPECT_EQ(sent().read_timeout, 3s);
  EXPECT_EQ(sent().write_timeout, 2s);
  EXPECT_EQ(sent().total_timeout, std::nullopt);

  http.requests.clear();
  ASSERT_TRUE(api.get_api_access_config().ok());
  // The client's defaults: 30 s to connect, no read, write or overall limit.
  EXPECT_EQ(sent().connect_timeout, std::nullopt);
  EXPECT_EQ(sent().read_timeout, std::nullopt);
  EXPECT_EQ(sent().write_timeout, std::nullopt);
  EXPECT_EQ(sent().total_timeout, std::nullopt);
}

TEST(LocalApiEncoding, TheClientIdentifierStaysOneSegment) {
  // Reserved characters are percent-encoded, including % itself, so an identifier holding %20
  // becomes %2520 and isn't decoded into a space. é is encoded byte by byte. The exact segments .
  // and .. are encoded because URL handling would resolve them as path steps; three dots have no
  // such meaning and stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"client-1", "client-1"},
      {"outil/v2?x=1#y", "outil%2Fv2%3Fx%3D1%23y"},
      {"a b%20c", "a%20b%2520c"},
      {"é", "%C3%A9"},
      {"A.z_9~-", "A.z_9~-"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"", ""},
  };
  for (const auto& [id, segment] : cases) EXPECT_EQ(encode_path_segment(id), segment) << id;
}

TEST_F(LocalApiTest, RevokeAddressesOneSegmentWhateverTheIdentifier) {
  answer(200, R"({"success": true})");
  ASSERT_TRUE(api.revoke_api_client("../../shutdown?x").ok());
  // The slashes become %2F, so the dots around them are no longer segments of their own and can
  // stay. The ? is encoded too and starts no query.
  EXPECT_EQ(sent().url, "http://127.0.0.1:8001/api/local/authorized-client/..%2F..%2Fshutdown%3Fx");
  http.requests.clear();
  ASSERT_TRUE(api.revoke_api_client("..").ok());
  // Here the identifier is the whole segment, so the dots themselves must be encoded.
  EXPECT_EQ(sent().url, "http://127.0.0.1:8001/api/local/authorized-client/%2E%2E");
}

TEST(LocalApiBodies, AreCompactAndKeepTheirMemberOrder) {
  EXPECT_EQ(authorize_body("x", false, true),
            R"({"client_id":"x","authorized":false,"remember":true})");
  // A quote, a backslash and a newline in the identifier are escaped, so they cannot end the
  // string or add members.
  EXPECT_EQ(authorize_body("q\"\\\n", true, true),
            R"({"client_id":"q\"\\\n","authorized":true,"remember":true})");
  EXPECT_EQ(mode_body("ask"), R"({"mode":"ask"})");
}

TEST_F(LocalApiTest, TheGetCommandsHandBackTheDocumentUnchanged) {
  // The members are deliberately not in alphabetical order and include a null and a fraction, so
  // sorting or dropping anything would change the dumped text.
  const std::string document =
      R"({"pending":[{"client_id":"b","since":3},{"client_id":"a"}],"zeta":null,"alpha":1.5})";
  answer(200, document);
  auto pending = api.get_pending_authorizations();
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(pending->dump(), document);  // members in the backend's order
  auto config = api.get_api_access_config();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->dump(), document);
}

TEST_F(LocalApiTest, TheBooleanCommandsAnswerTheNamedMemberOrFalse) {
  struct Case {
    std::string body;
    bool authorized, success;
  };
  // Only a JSON true counts as yes. The string "true", the number 1, null, an array and a missing
  // member all mean false, as does a document that isn't an object.
  const std::vector<Case> cases = {
      {R"({"authorized": true, "success": true})", true, true},
      {R"({"authorized": false, "success": false})", false, false},
      {R"({})", false, false},
      {R"({"authorized": "true", "success": 1})", false, false},
      {R"({"authorized": null, "success": [true]})", false, false},
      {R"([true])", false, false},
      {R"("success")", false, false},
      {R"(true)", false, false},
  };
  for (const auto& c : cases) {
    answer(200, c.body);
    // This command reads the authorized member; the two below read success. In the mixed-type row
    // each must still answer false.
    auto resolved = api.resolve_authorization("c", true, true);
    auto mode = api.set_api_access_mode("ask");
    auto revoked = api.revoke_api_client("c");
    // A false answer is still a successful call: the page gets a value, not a rejection.
    ASSERT_TRUE(resolved.ok() && mode.ok() && revoked.ok()) << c.body;
    EXPECT_EQ(*resolved, Json(c.authorized)) << c.body;
    EXPECT_EQ(*mode, Json(c.success)) << c.body;
    EXPECT_EQ(*revoked, Json(c.success)) << c.body;
  }
}

TEST_F(LocalApiTest, FailuresGiveAnEmptyPendingListButRejectTheOthers) {
  // Pairs a way to fail with the exact error expected from get_api_access_config. Status 4xx is
  // worded as a client error and 5xx as a server error; 499 has no standard reason phrase, so just
  // the number appears.
  const std::vector<std::pair<std::function<void()>, std::string>> failures = {
      {[&] { refuse("Couldn't connect to server"); },
       "error sending request for url (http://127.0.0.1:8001/api/local/api-access-config): "
       "Couldn't connect to server"},
      {[&] { answer(401, R"({"detail": "missing or invalid X-Veltara-Token"})"); },
       "HTTP status client error (401 Unauthorized) for url "
       "(http://127.0.0.1:8001/api/local/api-access-config)"},
      {[&] { answer(503, "{}"); },
       "HTTP status server error (503 Service Unavailable) for url "
       "(http://127.0.0.1:8001/api/local/api-access-config)"},
      {[&] { answer(499, "{}"); },
       "HTTP status client error (499) for url "
       "(http://127.0.0.1:8001/api/local/api-access-config)"},
  };
  for (const auto& [fail, text] : failures) {
    fail();
    auto pending = api.get_pending_authorizations();
    ASSERT_TRUE(pending.ok()) << text;
    // The failure is hidden from the page here: it gets a well-formed empty list.
    EXPECT_EQ(pending->dump(), R"({"pending":[]})");
    auto config = api.get_api_access_config();
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), text);
    EXPECT_FALSE(api.resolve_authorization("c", true, true).ok());
    EXPECT_FALSE(api.set_api_access_mode("ask").ok());
    EXPECT_FALSE(api.revoke_api_client("c").ok());
  }
}

TEST_F(LocalApiTest, AnAnswerThatIsNotJsonRejectsEveryCommand) {
  // HTML, nothing at all, valid JSON followed by text, and a string with a byte that isn't UTF-8.
  // All arrive with status 200, so only the parsing can refuse them.
  for (const std::string body :
       {"<html>Bad gateway</html>", "", "{\"pending\": []} trailing", "{\"a\": \"\xff\"}"}) {
    answer(200, body);
    // The pending list is included: unlike a failed request, an unreadable answer is not turned
    // into an empty list.
    const std::vector<Result<Json>> results = {
        api.get_pending_authorizations(), api.resolve_authorization("c", true, true),
        api.get_api_access_config(), api.set_api_access_mode("ask"), api.revoke_api_client("c")};
    for (const auto& r : results) {
      ASSERT_FALSE(r.ok()) << body;
      EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
    }
  }
}

TEST_F(LocalApiTest, AnAbsurdlyDeepAnswerIsRefusedNotRecursedInto) {
  // A hundred thousand levels could exhaust the stack if each level cost a recursive call; the
  // error must mention the nesting.
  answer(200, std::string(100000, '[') + std::string(100000, ']'));
  auto pending = api.get_pending_authorizations();
  ASSERT_FALSE(pending.ok());
  EXPECT_NE(pending.error().find("nested"), std::string::npos) << pending.error();
  // An unusual but moderate depth of 200 is still accepted, so the limit lies above it.
  answer(200, std::string(200, '[') + std::string(200, ']'));
  EXPECT_TRUE(api.get_api_access_config().ok());
}

// Another program on port 8001, or nobody: no command sends anything (the token is not even read);
// four fail with the reason, the pending list is empty. The holder is asked before every request.
TEST_F(LocalApiTest, NothingIsSentUnlessThePortIsTheBackendsOwn) {
  // The client would answer successfully if asked, so a request sent by mistake would show up as a
  // success below.
  answer(200, R"({"pending": [{"client_id": "x"}], "success": true, "authorized": true})");
  const std::string url = "http://127.0.0.1:8001/api/local/";
  struct Case {
    std::function<Result<Json>()> call;
    std::string url;
  };
  // The url is the one quoted in the error. It is built with the identifier encoded, c/1 giving
  // c%2F1, even though nothing is sent.
  const std::vector<Case> cases = {
      {[&] { return api.resolve_authorization("c", true, true); }, url + "authorize-client"},
      {[&] { return api.get_api_access_config(); }, url + "api-access-config"},
      {[&] { return api.set_api_access_mode("ask"); }, url + "api-access-config"},
      {[&] { return api.revoke_api_client("c/1"); }, url + "authorized-client/c%2F1"},
  };
  for (const auto holder : {platform::PortOwner::other, platform::PortOwner::nobody}) {
    owner = holder;
    const std::string reason = holder == platform::PortOwner::other ? kStrangerText : kAwayText;
    for (const auto& c : cases) {
      // Compared again after the call to show that each command makes exactly one check, with no
      // cached answer.
      const int checks = owner_checks;
      auto result = c.call();
      ASSERT_FALSE(result.ok()) << c.url;
      EXPECT_EQ(result.error(), "request for url (" + c.url + ") not sent: " + reason);
      EXPECT_EQ(owner_checks, checks + 1) << c.url;
    }
    auto pending = api.get_pending_authorizations();
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(pending->dump(), R"({"pending":[]})");
  }
  // Spells the two complete sentences out, since the loop above compares against the same
  // constants the code uses.
  EXPECT_EQ(not_sent_error(platform::PortOwner::other, "http://127.0.0.1:8001/x"),
            "request for url (http://127.0.0.1:8001/x) not sent: 127.0.0.1:8001 is held by "
            "another program than the backend this shell started");
  EXPECT_EQ(not_sent_error(platform::PortOwner::nobody, "http://127.0.0.1:8001/x"),
            "request for url (http://127.0.0.1:8001/x) not sent: the backend this shell started "
            "no longer listens on 127.0.0.1:8001");
  EXPECT_TRUE(http.requests.empty());
  // Reading the token only after the check keeps it out of reach while another program holds the
  // port.
  EXPECT_EQ(token_reads, 0);

  // The backend's own listener again: every command sends, each after its own check.
  owner = platform::PortOwner::ours;
  const int checks = owner_checks;
  EXPECT_EQ(api.get_pending_authorizations()->at("pending"), Json::parse(R"([{"client_id":"x"}])"));
  for (const auto& c : cases) EXPECT_TRUE(c.call().ok()) << c.url;
  // One pending list plus the four cases. None came from the refused rounds, whose list was still
  // empty.
  EXPECT_EQ(http.requests.size(), 5U);
  EXPECT_EQ(owner_checks, checks + 5);
  EXPECT_EQ(token_reads, 5);
}

// A page polling every second while the port is not ours: one line on the error stream for the
// whole episode, without the token; a new episode after the backend's listener came back.
TEST_F(LocalApiTest, TheRefusalIsReportedOnceAnEpisodeAndNeverWithTheToken) {
  answer(200, "{}");
  fakes::CapturedConsole console;
  owner = platform::PortOwner::other;
  // Five polls in a row must add a single line, and the different command that follows belongs to
  // the same episode.
  for (int i = 0; i < 5; ++i) (void)api.get_pending_authorizations();
  (void)api.get_api_access_config();
  // A command that finds the port back in the backend's hands closes the episode, so the next
  // refusal is reported again.
  owner = platform::PortOwner::ours;
  (void)api.get_pending_authorizations();
  owner = platform::PortOwner::nobody;
  (void)api.set_api_access_mode("ask");
  (void)api.get_pending_authorizations();
  // The second episode has its own wording, because nobody holds the port instead of another
  // program. Again just the first of its two commands reports.
  EXPECT_EQ(console.err_lines(),
            (std::vector<std::string>{
                "[Securite] API locale : requetes non envoyees, le port 8001 appartient a un autre "
                "programme que le backend lance par Veltara",
                "[Securite] API locale : requetes non envoyees, le backend lance par Veltara "
                "n'ecoute plus sur le port 8001"}));
  // The error lines were compared in full above, so only standard output still needs searching for
  // the token.
  EXPECT_EQ(console.out().find(kToken), std::string::npos);
  // The one request is the pending list asked for between the two episodes.
  EXPECT_EQ(http.requests.size(), 1U);
}

// The rows through the dispatcher: run on the pool for blocking work (a backend slow to answer
// holds none of the task commands up), arguments checked before any request.
class LocalApiCommandsTest : public ::testing::Test {
 protected:
  fakes::FakeHttpClient http;
  // Task commands go to other_tasks and blocking ones to tasks, so a row on the wrong pool is
  // noticed. Replies wait in ui.
  std::deque<std::function<void()>> other_tasks, tasks, ui;
  platform::PortOwner owner = platform::PortOwner::ours;
  // The optional last function is where blocking work is posted. The queues are declared before
  // the dispatcher because its posters reach them.
  Dispatcher dispatcher{
      commands(
          http, [] { return kToken; }, [this] { return owner; }),
      panels::access_rule(),
      [this](std::function<void()> work) { other_tasks.push_back(std::move(work)); },
      [this](std::function<void()> fn) { ui.push_back(std::move(fn)); },
      [this](std::function<void()> work) { tasks.push_back(std::move(work)); }};
  std::vector<Json> replies;

  // The callback stores into a member rather than a local, so replies may arrive long after this
  // returns, when the queues are drained.
  void send(const std::string& message) {
    dispatcher.handle({"main", "http://localhost:8001", true}, message,
                      [this](const std::string& r) { replies.push_back(Json::parse(r)); });
  }
  // Takes each item out before running it, so work added to the same queue meanwhile is run as
  // well.
  static void drain(std::deque<std::function<void()>>& queue) {
    while (!queue.empty()) {
      auto fn = std::move(queue.front());
      queue.pop_front();
      fn();
    }
  }
};

TEST_F(LocalApiCommandsTest, AllFiveRunOnTheBlockingPoolAndReplyOnTheUiThread) {
  http.handler = [](const HttpRequest&) -> Result<HttpResponse> {
    return HttpResponse{200, R"({"success": true})"};
  };
  send(R"({"id": 1, "name": "set_api_access_mode", "args": {"mode": "allow_all"}})");
  // Nothing has been sent and nothing answered: the UI thread is already free.
  EXPECT_TRUE(http.requests.empty());
  EXPECT_TRUE(replies.empty());
  // The call waits in the blocking pool's queue and, as the next check shows, not among the
  // ordinary tasks.
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_TRUE(other_tasks.empty());
  drain(tasks);
  EXPECT_EQ(http.requests.size(), 1u);
  EXPECT_TRUE(replies.empty());  // the reply is posted back to the UI thread
  drain(ui);
  ASSERT_EQ(replies.size(), 1u);
  // The backend's success member becomes the bare value true; the rest of its document isn't
  // passed on.
  EXPECT_EQ(replies[0], Json::parse(R"({"id": 1, "ok": true, "value": true})"));

  std::set<std::string> names;
  for (const auto& c : dispatcher.commands()) {
    EXPECT_EQ(c.run, Run::blocking) << c.name;
    names.insert(c.name);
  }
  // Comparing the whole set makes a row that is added, missing or renamed fail here.
  EXPECT_EQ(names, (std::set<std::string>{"get_pending_authorizations", "resolve_authorization",
                                          "get_api_access_config", "set_api_access_mode",
                                          "revoke_api_client"}));
}

TEST_F(LocalApiCommandsTest, ABadArgumentIsRefusedBeforeTheBackendIsContacted) {
  // The page must write clientId, although the body sent to the backend uses client_id. The other
  // two messages give a number for a text and leave a required argument out.
  send(R"({"id": 1, "name": "resolve_authorization",
           "args": {"client_id": "c", "authorized": true, "remember": false}})");
  send(R"({"id": 2, "name": "revoke_api_client", "args": {"clientId": 7}})");
  send(R"({"id": 3, "name": "set_api_access_mode", "args": {}})");
  // The refusals come from handle itself: no queue was drained, yet all three replies are there.
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(http.requests.empty());
  ASSERT_EQ(replies.size(), 3u);
  for (const auto& r : replies) EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
  EXPECT_NE(replies[0]["error"].get<std::string>().find("clientId"), std::string::npos);
  EXPECT_NE(replies[1]["error"].get<std::string>().find("clientId"), std::string::npos);
  EXPECT_NE(replies[2]["error"].get<std::string>().find("mode"), std::string::npos);
}

// The page's five commands with a stranger on the port: nothing reaches the HTTP client.
TEST_F(LocalApiCommandsTest, WithAStrangerOnThePortNoCommandSendsAnything) {
  // The holder is checked when the queued work runs, so the refusals appear while the queues are
  // drained, not while the messages are sent.
  owner = platform::PortOwner::other;
  send(R"({"id": 1, "name": "get_pending_authorizations"})");
  send(R"({"id": 2, "name": "resolve_authorization",
           "args": {"clientId": "c", "authorized": true, "remember": false}})");
  send(R"({"id": 3, "name": "get_api_access_config"})");
  send(R"({"id": 4, "name": "set_api_access_mode", "args": {"mode": "ask"}})");
  send(R"({"id": 5, "name": "revoke_api_client", "args": {"clientId": "c"}})");
  // Captures the line that the refusals print, keeping it out of the test's own output.
  fakes::CapturedConsole console;
  drain(tasks);
  drain(ui);
  EXPECT_TRUE(http.requests.empty());
  ASSERT_EQ(replies.size(), 5U);
  // The replies come in sending order, so the pending list is first: an empty list for the page
  // where the other four report an error.
  EXPECT_EQ(replies[0], Json::parse(R"({"id": 1, "ok": true, "value": {"pending": []}})"));
  for (size_t i = 1; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i]["ok"], false);
    const std::string error = replies[i]["error"];
    EXPECT_NE(error.find(") not sent: " + std::string(kStrangerText)), std::string::npos) << error;
  }
}

TEST_F(LocalApiCommandsTest, ARejectionReachesThePageAsTheErrorText) {
  // No handler was installed, so the fake client's default answer applies, a refused connection.
  send(R"({"id": "r", "name": "get_api_access_config"})");
  drain(tasks);
  drain(ui);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["ok"], false);
  // The page receives the error text word for word, with nothing added by the dispatcher.
  EXPECT_EQ(replies[0]["error"],
            "error sending request for url (http://127.0.0.1:8001/api/local/api-access-config): "
            "Connection refused");
}

}  // namespace
}  // namespace veltara::bridge::local_api
