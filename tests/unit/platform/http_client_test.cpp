/*
 * Tests the curl-based HTTP client over real loopback sockets. Each test starts one or more small
 * servers that accept a single connection, record the request and then run the test's script on
 * the socket. The tests look at what the client returned and, where the request matters, at the
 * recorded bytes. A server works on its own thread, and its destructor raises a stop flag that
 * long-running scripts have to watch.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/posix/http.hpp"

namespace veltara::testing {
namespace {

using namespace std::chrono_literals;
using platform::HttpRequest;

// A one-connection server on a free loopback port that plays a script once it has read the
// request head (and the body its Content-Length announces).
class ScriptedServer {
 public:
  using Script = std::function<void(int fd, const std::atomic<bool>& stop)>;

  // The port is left at zero, so the system picks a free one, which getsockname then reads back.
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns.
  explicit ScriptedServer(Script script)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, script = std::move(script)] { serve(script); });
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  // The order matters: the flag lets serve() or its script finish, the join waits for that, and
  // only then is the listener closed, since the thread uses it until it ends. A script that
  // neither ends by itself nor watches the flag would block here.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // What the client sent; complete once the client has its answer.
  std::string request() const { return request_; }

 private:
  void serve(const Script& script) {
    struct pollfd pfd {
      listener_, POLLIN, 0
    };
    // Waits in steps of 50 ms so that a server nobody contacts still notices the flag; a plain
    // blocking accept would hang the destructor.
    while (!stop_ && ::poll(&pfd, 1, 50) <= 0) {
    }
    if (stop_) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string data;
    char buffer[4096];
    // A request may arrive in several pieces, so the end of the head is searched for again after
    // each read.
    for (;;) {
      const size_t head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t body = 0;
        // Skips the 16 characters of "Content-Length: "; stoul stops at the line end. Without the
        // header the body counts as empty.
        if (const size_t at = data.find("Content-Length: "); at != std::string::npos) {
          body = std::stoul(data.substr(at + 16));
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at offset 100 and a length of
        // 5, reading goes on until 109 bytes are in.
        if (data.size() >= head_end + 4 + body) break;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    // Stored before the script sends anything, so a client that has its answer finds the request
    // complete.
    request_ = data;
    script(fd, stop_);
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string request_;
  std::thread thread_;
};

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that would
// end the test program. The result is dropped because some clients hang up on purpose.
void send_text(int fd, const std::string& text) {
  (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

std::string response(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

// Keeps the connection open without sending, until the server is destroyed.
void wait_until_stopped(const std::atomic<bool>& stop) {
  while (!stop) std::this_thread::sleep_for(10ms);
}

TEST(CurlHttpClient, SendsExactlyTheRequestGivenAndAnswersAnyStatus) {
  // Status 503 is still an answer: send() succeeds and passes status and body on.
  ScriptedServer server([](int fd, const auto&) { send_text(fd, response(503, "Busy", "busy")); });
  platform::posix::CurlHttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/api/shutdown");
  request.headers = {{"X-Veltara-Source", "shell-close"}};
  request.total_timeout = 2s;
  auto answer = client.send(request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "busy");

  const std::string sent = server.request();
  // rfind with position 0 tests whether the text starts with the request line. The checks after it
  // show that a POST without a body announces length 0, and that the client adds neither a
  // Content-Type nor an Expect header.
  EXPECT_EQ(sent.rfind("POST /api/shutdown HTTP/1.1\r\n", 0), 0U) << sent;
  EXPECT_NE(sent.find("\r\nX-Veltara-Source: shell-close\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nContent-Length: 0\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Content-Type"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Expect"), std::string::npos) << sent;
}

TEST(CurlHttpClient, JsonBodyAndOtherMethodsArriveAsGiven) {
  // The é takes two bytes in UTF-8, so a length counted in characters would be one short.
  const std::string body = R"({"client_id":"é","authorized":true})";
  // Each server takes one connection, so the two requests need two servers, while the client is
  // reused to show that nothing of the POST clings to the DELETE.
  ScriptedServer post([](int fd, const auto&) { send_text(fd, response(200, "OK", "{}")); });
  ScriptedServer del([](int fd, const auto&) { send_text(fd, response(200, "OK", "")); });
  platform::posix::CurlHttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = post.url("/api/local/authorize-client");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  ASSERT_TRUE(client.send(request).ok());
  EXPECT_NE(post.request().find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(post.request().ends_with("\r\n\r\n" + body)) << post.request();

  HttpRequest remove;
  remove.method = "DELETE";
  remove.url = del.url("/api/local/authorized-client/abc");
  ASSERT_TRUE(client.send(remove).ok());
  EXPECT_EQ(del.request().rfind("DELETE /api/local/authorized-client/abc HTTP/1.1\r\n", 0), 0U);
}

TEST(CurlHttpClient, ProxySettingsOfTheEnvironmentAreIgnored) {
  ScriptedServer server([](int fd, const auto&) { send_text(fd, response(200, "OK", "direct")); });
  const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  // NOLINTBEGIN(concurrency-mt-unsafe): the variables this test is about; nothing else reads them
  for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
  // Created after the variables are set, so they would be seen whether the client read them on
  // construction or on sending.
  platform::posix::CurlHttpClient client;
  HttpRequest request;
  request.url = server.url("/api/ready");
  request.total_timeout = 5s;
  auto answer = client.send(request);
  // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
  // variables would stay set for later tests.
  for (const char* name : names) ::unsetenv(name);
  // NOLINTEND(concurrency-mt-unsafe)
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->body, "direct");
}

// The read time-out limits each silence, not the whole exchange: a slow but steady answer
// that takes longer than connection + read time-outs together still arrives.
TEST(CurlHttpClient, ReadTimeoutLimitsSilenceNotTheWholeExchange) {
  ScriptedServer steady([](int fd, const auto&) {
    const std::string text = response(200, "OK", "{\"ready\": true}");
    // The answer is 73 bytes, so a piece is 73 / 6 + 1 = 13 bytes and six pieces go out. At 150 ms
    // before each, the exchange takes about 900 ms, beyond 100 + 400, while no single silence
    // comes near 400 ms.
    const size_t piece = text.size() / 6 + 1;
    for (size_t at = 0; at < text.size(); at += piece) {
      std::this_thread::sleep_for(150ms);
      send_text(fd, text.substr(at, piece));
    }
  });
  // Holds the connection open, so that only the read time-out can end the second request.
  ScriptedServer silent([](int, const std::atomic<bool>& stop) { wait_until_stopped(stop); });
  platform::posix::CurlHttpClient client;
  HttpRequest request;
  request.connect_timeout = 100ms;
  request.read_timeout = 400ms;

  request.url = steady.url("/api/ready");
  auto slow = client.send(request);
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_EQ(slow->body, "{\"ready\": true}");

  request.url = silent.url("/api/ready");
  auto none = client.send(request);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Timeout was reached: no data received for 400 ms");
}

TEST(CurlHttpClient, OverallTimeoutEndsATricklingAnswer) {
  ScriptedServer trickle([](int fd, const std::atomic<bool>& stop) {
    // Promises 100000 bytes but sends one every 50 ms. The silences stay far below the read limit
    // of 800 ms, so only the total of 300 ms can stop the exchange.
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    while (!stop) {
      send_text(fd, "x");
      std::this_thread::sleep_for(50ms);
    }
  });
  platform::posix::CurlHttpClient client;
  HttpRequest request;
  request.url = trickle.url("/");
  request.read_timeout = 800ms;
  request.total_timeout = 300ms;
  auto answer = client.send(request);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
}

TEST(CurlHttpClient, TransportFailuresAreErrors) {
  platform::posix::CurlHttpClient client;
  HttpRequest request;
  request.connect_timeout = 500ms;
  request.read_timeout = 800ms;
  {
    // The inner block destroys this server before the second send, which reuses the request and
    // therefore the same port.
    ScriptedServer hang_up([](int, const auto&) {});  // reads the request, closes without a word
    request.url = hang_up.url("/api/ready");
    EXPECT_FALSE(client.send(request).ok());
  }
  // The server is gone: nobody listens on its port any more.
  EXPECT_FALSE(client.send(request).ok());
}

}  // namespace
}  // namespace veltara::testing
