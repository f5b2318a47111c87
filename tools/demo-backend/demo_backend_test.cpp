// Runs the built demo backend as a real process on 127.0.0.1:8001 and talks to it over HTTP.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; Backend copies the child's environment from it.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The token test alters the ends of this text to get wrong tokens, so it must not end in 'X' or
// start with 'z'.
constexpr const char* kToken = "Zq3-demo_token_for_tests_0123456789abcdefgh";  // 43 characters

std::string read_file(const std::string& path) {
  // Read as a stream to its end, which also suits files under /proc, whose reported size is zero.
  // A missing file gives an empty text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A TCP connection to 127.0.0.1:8001, or -1.
int connect_to_backend() {
  // The caller owns the socket returned and has to close it.
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8001);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return sock;
  close(sock);
  return -1;
}

// One backend process with its standard output and error captured in a file.
class Backend {
 public:
  // Starts the process and returns at once, so a test has to call wait_until_listening before it
  // sends a request. The pairs in extra are the only VELTARA_ variables the process gets.
  explicit Backend(std::initializer_list<std::pair<std::string, std::string>> extra = {}) {
    char path[] = "/tmp/demo-backend-output-XXXXXX";
    // mkstemp writes the real name over the X's, so path is copied only after the call.
    const int fd = mkstemp(path);
    output_path_ = path;

    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // Settings left in the environment of whoever runs the tests would otherwise change the
      // backend's mode.
      if (!std::string_view(*entry).starts_with("VELTARA_")) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    // envp points into the strings of entries, so entries must not change from here until the
    // process is started.
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams share one open file and so one write position; opened separately, they would
    // overwrite each other's lines.
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    // posix_spawn wants pointers to non-const characters, hence an array and not the literal
    // itself.
    char program[] = DEMO_BACKEND_PATH;
    char* argv[] = {program, nullptr};
    const int error = posix_spawn(&pid_, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own duplicates, so the test's descriptor is no longer needed.
    close(fd);
    if (error != 0) ADD_FAILURE() << "cannot start " << DEMO_BACKEND_PATH;
  }

  ~Backend() {
    // A set status_ means waitpid has already collected the process and its id may belong to
    // another one, so no signal is sent then.
    if (!status_) {
      kill(pid_, SIGKILL);
      // Waits for the real end, because the next test's backend needs port 8001 free again.
      waitpid(pid_, nullptr, 0);
    }
    unlink(output_path_.c_str());
  }

  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Waits until the port accepts connections; false if the process ended first.
  [[nodiscard]] bool wait_until_listening() {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      // Asked before each attempt, so a backend that stops early is reported at once and not after
      // ten seconds. It tests whether there is a status, so an exit with 0 counts as ended too.
      if (exit_status(0ms)) return false;
      if (const int sock = connect_to_backend(); sock >= 0) {
        close(sock);
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The exit status once the process has ended within `timeout`.
  std::optional<int> exit_status(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Tries waitpid before looking at the clock, so a timeout of zero still makes one check. A
    // process can be collected only once, which is why its status is kept for later calls.
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Death by a signal is told as shells do it: SIGKILL, number 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (Clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return status_;
  }

  // Reads the file anew at each call, so it also shows what a running process has printed so far.
  std::string output() const { return read_file(output_path_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_path_;
};

httplib::Client client() {
  httplib::Client http("127.0.0.1", 8001);
  http.set_connection_timeout(2s);
  http.set_read_timeout(5s);
  // Paths go out exactly as the tests write them; encoding them again would turn "%2F" into
  // "%252F".
  http.set_url_encode(false);
  return http;
}

// Sends `request` as is on a fresh connection and returns everything read until the server
// closes it.
std::string raw_exchange(const std::string& request) {
  const int sock = connect_to_backend();
  if (sock < 0) return "";
  std::string answer;
  // Reading goes on until the server closes, so the request should carry "Connection: close". An
  // empty answer means the connection or the sending failed, or that nothing came back.
  if (send(sock, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = recv(sock, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, got);
  }
  close(sock);
  return answer;
}

httplib::Headers with_token(const std::string& token) {
  return {{"X-Veltara-Token", token}};
}

TEST(DemoBackend, ReadyTurnsTrueOnlyAfterTheStartUpDelay) {
  // Taken before the process exists, so the time measured cannot be shorter than the backend's own
  // delay.
  const auto started = Clock::now();
  Backend backend({{"VELTARA_DEMO_READY_DELAY_MS", "1000"}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();

  auto http = client();
  std::vector<bool> answers;
  // Polls until the first true, keeping each answer so that the first can be checked afterwards.
  while (answers.empty() || !answers.back()) {
    ASSERT_LT(Clock::now() - started, 10s) << "never ready";
    const auto res = http.Get("/api/ready");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json body = json::parse(res->body);
    // The text "true" would not do: the field has to be a JSON boolean.
    ASSERT_TRUE(body.at("ready").is_boolean());
    answers.push_back(body.at("ready").get<bool>());
    if (!answers.back()) std::this_thread::sleep_for(50ms);
  }
  // Holds as long as the first request arrives within the second of delay.
  EXPECT_FALSE(answers.front()) << "ready at the first request, before the delay";
  EXPECT_GE(Clock::now() - started, 1000ms);
}

// One mode and what successive requests to a fresh backend should get. The length of statuses sets
// how many requests are sent, and bodies is read at the same index, so it needs an entry for each
// answered request; a mode that never answers leaves it empty.
struct ReadyCase {
  const char* mode;
  std::vector<std::optional<int>> statuses;  // per request; nullopt: no answer at all
  std::vector<json> bodies;                  // per answered request; null: empty body
};

// googletest finds this by its name and prints the mode in place of the raw bytes of the struct.
void PrintTo(const ReadyCase& c, std::ostream* os) {
  *os << c.mode;
}

class ReadyModes : public testing::TestWithParam<ReadyCase> {};

TEST_P(ReadyModes, AnswerAsTheModeSays) {
  const ReadyCase& c = GetParam();
  // No delay, so that what is seen comes from the mode and not from a backend still starting up.
  Backend backend({{"VELTARA_DEMO_READY_MODE", c.mode}, {"VELTARA_DEMO_READY_DELAY_MS", "0"}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  for (std::size_t i = 0; i < c.statuses.size(); ++i) {
    // A new client each time, so a connection broken or left hanging by one request does not
    // affect the next.
    auto http = client();
    // Half a second of silence stands for "no answer"; an answer may take longer on a busy
    // machine, so requests that expect one get the client's usual time.
    if (!c.statuses[i]) http.set_read_timeout(500ms);
    const auto res = http.Get("/api/ready");
    if (!c.statuses[i]) {
      EXPECT_FALSE(res) << "request " << i << " answered " << res->status;
      continue;
    }
    ASSERT_TRUE(res) << "request " << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, *c.statuses[i]) << "request " << i;
    // at() throws if a case lists fewer bodies than answered requests, so an incomplete table
    // shows up.
    const json expected = c.bodies.at(i);
    if (expected.is_null()) {
      EXPECT_EQ(res->body, "");
    } else {
      EXPECT_EQ(json::parse(res->body), expected) << "request " << i;
    }
  }
  // The faults concern readiness only: the server keeps serving other requests.
  const auto page = client().Get("/");
  // Asked of the same process after the last fault, with a new client.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// "false-then-true:2" answers false twice and true from the third request on, hence four requests.
// "status503" still says ready in its body, so only the status tells that it is not.
INSTANTIATE_TEST_SUITE_P(DemoBackend, ReadyModes,
                         testing::Values(ReadyCase{"normal", {200}, {json{{"ready", true}}}},
                                         ReadyCase{"status204", {204, 204}, {nullptr, nullptr}},
                                         ReadyCase{"status503", {503}, {json{{"ready", true}}}},
                                         ReadyCase{"string-true", {200}, {json{{"ready", "true"}}}},
                                         ReadyCase{"false-then-true:2",
                                                   {200, 200, 200, 200},
                                                   {json{{"ready", false}}, json{{"ready", false}},
                                                    json{{"ready", true}}, json{{"ready", true}}}},
                                         ReadyCase{"reset", {std::nullopt, std::nullopt}, {}},
                                         ReadyCase{"hang", {std::nullopt, std::nullopt}, {}}),
                         [](const testing::TestParamInfo<ReadyCase>& info) {
                           // Test names take only letters, digits and underscores, so
                           // "false-then-true:2" becomes "false_then_true_2".
                           std::string name;
                           for (const char ch : std::string_view(info.param.mode))
                             name += std::isalnum(ch) ? ch : '_';
                           return name;
                         });

TEST(DemoBackend, CrashModeExitsWithStatusThreeBeforeListening) {
  Backend backend({{"VELTARA_DEMO_READY_MODE", "crash"}});
  // The test does not wait for the port, since this mode ends the process first. Status 3 keeps a
  // planned crash apart from the 2 of a refused setting.
  EXPECT_EQ(backend.exit_status(10s), 3);
  EXPECT_NE(backend.output().find("crash"), std::string::npos);
}

TEST(DemoBackend, UnknownTestModeIsRefusedAtStart) {
  Backend backend({{"VELTARA_DEMO_READY_MODE", "sometimes"}});
  EXPECT_EQ(backend.exit_status(10s), 2);
  // The message has to name the variable, so that whoever set it can find the mistake.
  EXPECT_NE(backend.output().find("VELTARA_DEMO_READY_MODE"), std::string::npos);
}

// The five token-protected endpoints, each with a valid request.
struct LocalCall {
  const char* method;
  const char* path;
  const char* body;
};
// The authorize-client request is valid only while "outil" is pending, so a test has to register
// that client first.
const LocalCall kLocalCalls[] = {
    {"GET", "/api/local/pending-authorizations", ""},
    {"POST", "/api/local/authorize-client",
     R"({"client_id":"outil","authorized":true,"remember":false})"},
    {"GET", "/api/local/api-access-config", ""},
    {"POST", "/api/local/api-access-config", R"({"mode":"ask"})"},
    {"DELETE", "/api/local/authorized-client/outil", ""},
};

// Gives the status, or -1 when no answer came, which matches no expected status. The body is used
// by POST alone.
int call(const LocalCall& c, const httplib::Headers& headers) {
  auto http = client();
  httplib::Result res = [&] {
    const std::string method = c.method;
    if (method == "GET") return http.Get(c.path, headers);
    if (method == "POST") return http.Post(c.path, headers, c.body, "application/json");
    return http.Delete(c.path, headers);
  }();
  return res ? res->status : -1;
}

TEST(DemoBackend, LocalApiRequiresTheExactSecurityToken) {
  Backend backend({{"VELTARA_SECURITY_TOKEN", kToken}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  const std::string token = kToken;
  std::string last_differs = token;
  last_differs.back() = 'X';
  std::string first_differs = token;
  first_differs.front() = 'z';
  // No header, an empty one, a change at either end, one character less and one more. The last
  // four catch a comparison that stops early, skips the start or accepts a mere prefix.
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt, "", last_differs, first_differs, token.substr(0, token.size() - 1),
      token + "h"};

  for (const LocalCall& c : kLocalCalls) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // Refusals come first, so each wrong token is tried before the valid request changes any
    // state: six tokens on five endpoints make 30 refusals.
    for (const auto& wrong : refused) {
      // An absent token sends no header at all, while an empty one sends the header with no value.
      EXPECT_EQ(call(c, wrong ? with_token(*wrong) : httplib::Headers{}), 401)
          << "token " << (wrong ? "\"" + *wrong + "\"" : "absent");
    }
    // Makes "outil" pending just before it is resolved; without that the valid token would get a
    // 404. This demo endpoint asks for no token.
    if (std::string_view(c.path) == "/api/local/authorize-client") {
      const auto res =
          client().Post("/api/demo/pending", R"({"client_id":"outil"})", "application/json");
      ASSERT_TRUE(res && res->status == 200);
    }
    EXPECT_EQ(call(c, with_token(token)), 200);
  }

  const std::string output = backend.output();
  EXPECT_EQ(output.find(token), std::string::npos) << "the token was printed";
  // The first twelve characters alone would reveal a token that was shortened before printing.
  EXPECT_EQ(output.find(token.substr(0, 12)), std::string::npos) << "part of the token was printed";
  // Shows that requests are logged, so the token is not missing merely because nothing was
  // printed.
  EXPECT_NE(output.find("POST /api/local/authorize-client 401"), std::string::npos) << output;
  EXPECT_NE(output.find("GET /api/local/api-access-config 200"), std::string::npos) << output;
}

TEST(DemoBackend, WithoutATokenEveryLocalRequestIsRefused) {
  Backend backend;
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  for (const LocalCall& c : kLocalCalls) {
    EXPECT_EQ(call(c, {}), 401) << c.path;
    // With no token set, an empty header must not pass as equal to it.
    EXPECT_EQ(call(c, with_token("")), 401) << c.path;
  }
}

TEST(DemoBackend, AuthorisationsFlowFromPendingToAuthorisedToRevoked) {
  Backend backend({{"VELTARA_SECURITY_TOKEN", kToken}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  auto http = client();
  const auto headers = with_token(kToken);
  const auto get_json = [&](const char* path) {
    const auto res = http.Get(path, headers);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // one. With no answer it gives a null value.
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body) : json();
  };
  // The slash, space, question mark, equals sign and percent sign each have a meaning in URLs, so
  // this id fails if a path is cut or decoded wrongly.
  const std::string odd_id = "labo/pc 7?x=1%";

  for (const std::string& id : {std::string("tableur"), odd_id}) {
    const auto res =
        http.Post("/api/demo/pending", json{{"client_id", id}}.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200);
  }
  // Arrays compare in order, so the clients must be listed in the order they asked.
  EXPECT_EQ(get_json("/api/local/pending-authorizations"),
            json::parse(R"({"pending":[{"client_id":"tableur"},{"client_id":"labo/pc 7?x=1%"}]})"));

  const auto resolve = [&](const std::string& id, bool authorized) {
    return http.Post("/api/local/authorize-client", headers,
                     json{{"client_id", id}, {"authorized", authorized}, {"remember", true}}.dump(),
                     "application/json");
  };
  // A refusal takes the client off the pending list and adds no authorisation, even with remember
  // set: the list checked further down holds only the other client.
  auto res = resolve("tableur", false);
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body).at("authorized"), false);
  res = resolve(odd_id, true);
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body).at("authorized"), true);
  res = resolve("inconnu", true);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404) << "only a pending client can be resolved";
  // Both the refused and the accepted client have left the list.
  EXPECT_EQ(get_json("/api/local/pending-authorizations").at("pending"), json::array());

  res = http.Post("/api/local/api-access-config", headers, R"({"mode":"deny_all"})",
                  "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body).at("success"), true);
  // An unknown mode is well-formed JSON, so it is answered with success false; the next request is
  // not JSON at all and gets a 400.
  res = http.Post("/api/local/api-access-config", headers, R"({"mode":"n'importe"})",
                  "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body).at("success"), false);
  res = http.Post("/api/local/api-access-config", headers, "pas du json", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // Neither of the two bad requests has changed the mode set before them.
  EXPECT_EQ(get_json("/api/local/api-access-config"),
            json::parse(R"({"mode":"deny_all","authorized_clients":[
                          {"client_id":"labo/pc 7?x=1%","remember":true}]})"));

  // The identifier travels percent-encoded as one path segment and is decoded once.
  const char* revoke_path = "/api/local/authorized-client/labo%2Fpc%207%3Fx%3D1%25";
  // The path's last segment decodes to "labo/pc 7?x=1%". Left as it is, the slash would start
  // another segment and the question mark a query.
  res = http.Delete(revoke_path, headers);
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body).at("success"), true);
  // Repeating the request tells whether the first one really removed the client.
  res = http.Delete(revoke_path, headers);
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body).at("success"), false) << "already revoked";
  EXPECT_EQ(get_json("/api/local/api-access-config").at("authorized_clients"), json::array());
}

json post_json(const std::string& path, const json& body, int expected_status = 200) {
  const auto res = client().Post(path, body.dump(), "application/json");
  EXPECT_TRUE(res) << path;
  // Without an answer there is nothing to read, so the failure is recorded and a null value
  // returned.
  if (!res) return json();
  EXPECT_EQ(res->status, expected_status) << path << " " << res->body;
  // Parsed without exceptions: a body that is not JSON gives a discarded value, so tests that only
  // expect an error status can still use this.
  return json::parse(res->body, nullptr, false);
}

TEST(DemoBackend, AnAccessRequestIsDecidedByAuthorisationsThenByTheMode) {
  Backend backend({{"VELTARA_SECURITY_TOKEN", kToken}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  // The request that makes a client pending also returns the decision on it: "pending", "allowed"
  // or "denied". A missing field reads as an empty text and fails the comparison.
  const auto ask = [](const std::string& id) {
    return post_json("/api/demo/pending", {{"client_id", id}}).value("access", "");
  };
  const auto resolve = [](const std::string& id, bool remember) {
    return client().Post(
        "/api/local/authorize-client", with_token(kToken),
        json{{"client_id", id}, {"authorized", true}, {"remember", remember}}.dump(),
        "application/json");
  };
  // Both clients have to be pending before they can be resolved.
  EXPECT_EQ(ask("once"), "pending");
  EXPECT_EQ(ask("always"), "pending");
  ASSERT_TRUE(resolve("once", false));
  ASSERT_TRUE(resolve("always", true));
  EXPECT_EQ(ask("once"), "allowed");
  // This second request also puts the client back on the pending list, where the end of the test
  // finds it.
  EXPECT_EQ(ask("once"), "pending") << "an authorisation given once is used up";
  EXPECT_EQ(ask("always"), "allowed");
  EXPECT_EQ(ask("always"), "allowed");

  const auto set_mode = [](const char* mode) {
    // The answer is not checked here; the next ask shows whether the mode took effect.
    client().Post("/api/local/api-access-config", with_token(kToken), json{{"mode", mode}}.dump(),
                  "application/json");
  };
  set_mode("deny_all");
  EXPECT_EQ(ask("stranger"), "denied");
  // Authorisations are looked at before the mode, so even deny_all does not shut this client out.
  EXPECT_EQ(ask("always"), "allowed") << "a remembered client keeps its access";
  set_mode("allow_all");
  EXPECT_EQ(ask("stranger"), "allowed");
  const auto pending = client().Get("/api/local/pending-authorizations", with_token(kToken));
  ASSERT_TRUE(pending);
  // The stranger was decided by the mode each time, so it never became pending.
  EXPECT_EQ(json::parse(pending->body), json::parse(R"({"pending": [{"client_id": "once"}]})"));
}

TEST(DemoBackend, TestFaultsMakeAnEndpointSlowFailingOrNotJsonAfterTheTokenCheck) {
  Backend backend({{"VELTARA_SECURITY_TOKEN", kToken}, {"VELTARA_DEMO_TEST_CONTROL", "1"}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  // Faults are keyed by method and path. The DELETE key leaves out the client's id, yet has to
  // match a request that carries one.
  post_json("/api/demo/local-api/faults",
            {{"endpoints",
              {{"POST /api/local/api-access-config", {{"delay_ms", 400}}},
               {"GET /api/local/api-access-config", {{"status", 500}}},
               {"GET /api/local/pending-authorizations", {{"body", "<html>oops</html>"}}},
               {"POST /api/local/authorize-client", {{"body", "{}"}}},
               {"DELETE /api/local/authorized-client", {{"status", 503}, {"body", "busy"}}}}}});
  auto http = client();
  // Started just before the request, so the time covers the 400 ms delay, which is well under the
  // client's read timeout of 5 seconds.
  const auto started = Clock::now();
  auto res = http.Post("/api/local/api-access-config", with_token(kToken), R"({"mode":"deny_all"})",
                       "application/json");
  ASSERT_TRUE(res);
  EXPECT_GE(Clock::now() - started, 400ms);
  EXPECT_EQ(json::parse(res->body).at("success"), true) << "slow, then the normal answer";
  res = http.Get("/api/local/api-access-config", with_token(kToken));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  res = http.Get("/api/local/pending-authorizations", with_token(kToken));
  ASSERT_TRUE(res);
  // A fault that gives only a body leaves the status at 200.
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<html>oops</html>");
  // Client "x" was never made pending, so the fault's body has to come in place of the usual
  // handling.
  res = http.Post("/api/local/authorize-client", with_token(kToken),
                  R"({"client_id":"x","authorized":true,"remember":true})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "{}");
  res = http.Delete("/api/local/authorized-client/x", with_token(kToken));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "busy");
  // The token is still checked first: a fault never answers a stranger.
  res = http.Get("/api/local/pending-authorizations", with_token("wrong"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);

  // Refusing the token: the real token now fails the comparison like any wrong one.
  post_json("/api/demo/local-api/faults", {{"refuse_token", true}});
  res = http.Get("/api/local/api-access-config", with_token(kToken));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  // An empty object clears the faults: the real token works again and the 500 set earlier is gone.
  post_json("/api/demo/local-api/faults", json::object());
  res = http.Get("/api/local/api-access-config", with_token(kToken));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The mode set by the slow request is still there, so that request was really carried out.
  EXPECT_EQ(json::parse(res->body).at("mode"), "deny_all");

  // Faults are accepted for the local endpoints only, so the readiness path is refused.
  post_json("/api/demo/local-api/faults", {{"endpoints", {{"GET /api/ready", {{"status", 500}}}}}},
            400);
  // A negative delay is refused in the same way.
  post_json("/api/demo/local-api/faults",
            {{"endpoints", {{"GET /api/local/api-access-config", {{"delay_ms", -1}}}}}}, 400);
}

TEST(DemoBackend, TestControlEndpointsExistOnlyWithTheSwitch) {
  Backend backend({{"VELTARA_SECURITY_TOKEN", kToken}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  // A 404 and not a 403: without the switch these paths do not exist at all.
  post_json("/api/demo/local-api/faults", {{"refuse_token", true}}, 404);
  post_json("/api/demo/page/run", {{"script", "return 1"}}, 404);
  const auto page = client().Get("/");
  ASSERT_TRUE(page);
  // The page must not announce the driver either, since there would be nothing for it to ask.
  EXPECT_EQ(page->body.find("window.demoPageDriver = true"), std::string::npos);
}

TEST(DemoBackend, ThePageDriverHandsAScriptToThePageAndItsOutcomeBack) {
  Backend backend({{"VELTARA_DEMO_TEST_CONTROL", "1"}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  const auto page = client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("window.demoPageDriver = true"), std::string::npos);

  // Runs before the thread below starts, so no page is there and the 200 ms pass. Later that
  // thread must get its own script and not this expired one.
  EXPECT_EQ(post_json("/api/demo/page/run", {{"script", "return 1"}, {"timeout_ms", 200}}, 504)
                .at("detail"),
            "no page ran the script in time");

  // Plays the page: takes the next script and answers it.
  std::thread page_side([] {
    // Has its own client, because the main thread is held by its own request in the meantime.
    auto http = client();
    // The page may ask before there is a script, so its request can stay open for a while.
    http.set_read_timeout(15s);
    const auto next = http.Get("/api/demo/page/next");
    ASSERT_TRUE(next);
    ASSERT_EQ(next->status, 200);
    const json job = json::parse(next->body);
    EXPECT_EQ(job.at("script"), "return shell.x");
    // The id ties the outcome to the script it belongs to.
    const auto done = http.Post("/api/demo/page/result/" + std::to_string(job.at("id").get<int>()),
                                R"({"ok": true, "value": [1, "é"]})", "application/json");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 204);
  });
  // Returns only once the other thread has posted the outcome, which is why the page has to be
  // played on a thread of its own.
  EXPECT_EQ(post_json("/api/demo/page/run", {{"script", "return shell.x"}}),
            json::parse(R"({"ok": true, "value": [1, "é"]})"));
  page_side.join();
}

TEST(DemoBackend, ShutdownNeedsTheShellCloseWordThenTheProcessExits) {
  Backend backend;
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  auto http = client();
  // No header, another word, the right word in the wrong case, and the right word under another
  // header's name.
  for (const httplib::Headers& refused :
       {httplib::Headers{}, httplib::Headers{{"X-Veltara-Source", "shell"}},
        httplib::Headers{{"X-Veltara-Source", "Shell-Close"}},
        httplib::Headers{{"X-Veltara-Token", "shell-close"}}}) {
    const auto res = http.Post("/api/shutdown", refused, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  // An empty result means the process is still running after the four refusals.
  EXPECT_FALSE(backend.exit_status(0ms));
  ASSERT_TRUE(http.Get("/api/ready"));

  // Sent by hand without Content-Length, as "curl -X POST" does.
  const std::string answer = raw_exchange(
      "POST /api/shutdown HTTP/1.1\r\nHost: localhost:8001\r\n"
      "X-Veltara-Source: shell-close\r\nConnection: close\r\n\r\n");
  // The whole answer has to arrive before the process ends, since raw_exchange returns what it
  // read until the connection closed.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  // Status 0 shows an orderly exit; an end by a signal would read as 128 or more.
  EXPECT_EQ(backend.exit_status(5s), 0);
  EXPECT_FALSE(client().Get("/api/ready")) << "still listening after the shutdown";
}

TEST(DemoBackend, IgnoreShutdownModeAnswersButKeepsRunning) {
  Backend backend({{"VELTARA_DEMO_IGNORE_SHUTDOWN", "1"}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  auto http = client();
  const auto res =
      http.Post("/api/shutdown", {{"X-Veltara-Source", "shell-close"}}, "", "text/plain");
  ASSERT_TRUE(res);
  // The answer is the same as for a real shutdown, so a caller learns only by waiting that the
  // process stays.
  EXPECT_EQ(res->status, 200);
  const auto ready = http.Get("/api/ready");  // answered only if the process lives on
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  EXPECT_FALSE(backend.exit_status(0ms));
}

TEST(DemoBackend, SecondBackendOnATakenPortExitsWithAMessage) {
  Backend first;
  // The first must hold the port before the second starts, or either of them could win it.
  ASSERT_TRUE(first.wait_until_listening()) << first.output();
  Backend second;
  const std::optional<int> status = second.exit_status(10s);
  ASSERT_TRUE(status) << "the second backend kept running";
  // Any failure status will do; what matters is that it is not a success and that the message
  // names the address.
  EXPECT_NE(*status, 0);
  EXPECT_NE(second.output().find("cannot listen on 127.0.0.1:8001"), std::string::npos)
      << second.output();
  EXPECT_TRUE(client().Get("/api/ready")) << "the first backend no longer answers";
}

TEST(DemoBackend, SpawnChildModeLeavesASleepingChildInTheTree) {
  Backend backend({{"VELTARA_DEMO_SPAWN_CHILD", "1"}});
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  // Read as soon as the port answers, so the line about the child has to be printed before that.
  const std::string output = backend.output();
  const std::string marker = "child process started: pid ";
  const std::size_t at = output.find(marker);
  ASSERT_NE(at, std::string::npos) << output;
  // stoi stops at the first character that is not a digit, so the rest of the output does no harm.
  const pid_t child = std::stoi(output.substr(at + marker.size()));

  std::istringstream stat(read_file("/proc/" + std::to_string(child) + "/stat"));
  std::string pid, name, state;
  pid_t parent = 0;
  // The line starts with id, name in parentheses, state and parent id. "(sleep)" holds no blank,
  // so one read takes it whole.
  stat >> pid >> name >> state >> parent;
  EXPECT_EQ(name, "(sleep)");
  EXPECT_EQ(parent, backend.pid());
  EXPECT_EQ(read_file("/proc/" + std::to_string(child) + "/environ").find("VELTARA_SECURITY"),
            std::string::npos);
  // The child outlives its parent: Backend's destructor kills only the process it started.
  kill(child, SIGKILL);
}

TEST(DemoBackend, PagesAreServedFromTheProgramItself) {
  Backend backend;
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  auto http = client();
  const auto index = http.Get("/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find("<title>Veltara</title>"), std::string::npos);
  EXPECT_NE(index->body.find("window.menuHandlers"), std::string::npos);
  // The editions' palettes the page wears, as the splash pages' table holds them.
  const auto editions = http.Get("/static/editions.json");
  ASSERT_TRUE(editions);
  EXPECT_EQ(editions->get_header_value("Content-Type"), "application/json");
  // Parsed without exceptions, so a body that is not JSON fails the next check, which then prints
  // its first 200 characters.
  const auto table = nlohmann::json::parse(editions->body, nullptr, false);
  ASSERT_TRUE(table.contains("pages")) << editions->body.substr(0, 200);
  EXPECT_EQ(table["pages"][0]["file"], "splash_veltara.html");
  EXPECT_EQ(table["pages"][0]["palette"]["primary"], "#0F3474");

  // carte, légende, <b>&"x" and the empty name after the trailing comma.
  const auto panel =
      http.Get("/static/panneau_detache.html?p=carte%2Cl%C3%A9gende%2C%3Cb%3E%26%22x%22%2C");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->status, 200);
  // "%2C" decodes to a comma, so p splits into four names, the last one empty. Markup characters
  // must be escaped both in the attribute and in the text.
  EXPECT_NE(panel->body.find("<li data-panneau=\"carte\">carte</li>\n"
                             "<li data-panneau=\"l\xC3\xA9gende\">l\xC3\xA9gende</li>\n"
                             "<li data-panneau=\"&lt;b&gt;&amp;&quot;x&quot;\">"
                             "&lt;b&gt;&amp;&quot;x&quot;</li>\n"
                             "<li data-panneau=\"\"></li>\n"),
            std::string::npos)
      << panel->body;
}

TEST(DemoBackend, QelRunAnswersTextAndFailsOnRequest) {
  Backend backend;
  ASSERT_TRUE(backend.wait_until_listening()) << backend.output();
  auto http = client();
  auto res = http.Post("/api/vantor/qel/run", R"({"model":"x"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The body {"model":"x"} is 13 bytes long.
  EXPECT_EQ(res->body, "OK\nreceived 13 bytes\n");
  // The word FAIL in the text is enough for a 422, even though this body is not JSON.
  res = http.Post("/api/vantor/qel/run", "model FAIL here", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_NE(res->body.find("FAIL"), std::string::npos);

  // The model's source, inside the lowered model, chooses the answer.
  const auto lowered = [](const std::string& source) {
    // dump() writes the line breaks of the source as \n escapes, so the backend must decode the
    // JSON before it can find lines starting with "#!".
    return nlohmann::json{{"qelir", 1}, {"source", source}}.dump();
  };
  // One line sets the status and the other the body, in place of the usual "OK" answer.
  res = http.Post("/api/vantor/qel/run", lowered("m\n#! vantor-status 503\n#! vantor-body busy\n"),
                  "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "busy");
  res = http.Post("/api/vantor/qel/run", lowered("#! vantor-silent\n"), "application/json");
  EXPECT_FALSE(res);  // closed without an answer
}

}  // namespace
