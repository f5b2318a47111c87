/*
 * Drives the WinHTTP client against scripted servers and checks both ends of the exchange: the
 * bytes the client sent and the result it made of the answer. A test gives a Responder a script
 * that writes raw HTTP to the accepted socket, points a request at the server's url and sends it.
 * A complete answer is a value whatever its status, while a refused connection, an unusable URL, a
 * body cut short or an expired time limit is an error.
 */
#include "platform/win32/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "socket_support.hpp"

namespace veltara::win32_tests {
namespace {

using namespace std::chrono_literals;
using platform::HttpRequest;
using ::testing::HasSubstr;

// The script holds its own copy of the response, because it runs after this call has returned. It
// ignores the request, so whatever the client sends gets the same bytes.
Responder::Script reply(std::string response) {
  return [response](SOCKET s, const std::string&) { send_all(s, response); };
}

TEST(WinHttpClient, SendsTheRequestAndReadsStatusAndBody) {
  const std::string body(200000, 'b');
  Responder server(reply("HTTP/1.1 201 Created\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body));
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/api/v1/items?x=1&y=%20");
  request.headers = {{"Content-Type", "application/json"}, {"X-Veltara-Token", "secret"}};
  request.body = R"({"name":"Données"})";
  const auto response = platform::win32::WinHttpClient().send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, body);
  const std::string seen = server.request();
  EXPECT_THAT(seen, ::testing::StartsWith("POST /api/v1/items?x=1&y=%20 HTTP/1.1\r\n"));
  EXPECT_THAT(seen, HasSubstr("X-Veltara-Token: secret\r\n"));
  // The length counts bytes, not characters: in UTF-8 the é takes two, so this 18-character body
  // must be announced as 19.
  EXPECT_THAT(seen, HasSubstr("Content-Length: " + std::to_string(request.body.size())));
  EXPECT_THAT(seen, ::testing::EndsWith("\r\n\r\n" + request.body));
}

TEST(WinHttpClient, ErrorStatusesAreResponsesAndRedirectsAreNotFollowed) {
  Responder server([](SOCKET s, const std::string& request) {
    if (request.starts_with("GET /missing ")) {
      send_all(s, "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone");
    } else {
      // The target is a path this server answers with 404, so a client that followed the redirect
      // would report 404 instead of 302.
      send_all(s, "HTTP/1.1 302 Found\r\nLocation: /missing\r\nContent-Length: 0\r\n\r\n");
    }
  });
  HttpRequest request;
  request.url = server.url("/missing");
  auto response = platform::win32::WinHttpClient().send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "gone");

  request.url = server.url("/moved");
  response = platform::win32::WinHttpClient().send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 302);
}

TEST(WinHttpClient, HeadReadsNoBody) {
  // Ten bytes are announced and none follow. A client that waited for them after a HEAD would fail
  // or hang here.
  Responder server(reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"));
  HttpRequest request;
  request.method = "HEAD";
  request.url = server.url("/");
  const auto response = platform::win32::WinHttpClient().send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
}

TEST(WinHttpClient, TransportFailuresAreErrors) {
  // Opening and closing a listener yields a port number that was free a moment ago, so the
  // connection should find nobody there.
  Listener closed("127.0.0.1");
  const int port = closed.port();
  closed.close();
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  request.connect_timeout = 5s;
  auto response = platform::win32::WinHttpClient().send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_THAT(response.error(), HasSubstr("WinHTTP"));

  request.url = "not a url";
  response = platform::win32::WinHttpClient().send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_THAT(response.error(), HasSubstr("invalid URL"));

  Responder cut([](SOCKET s, const std::string&) {
    // Announces 1000 bytes and sends 9.
    send_all(s, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly part");
  });
  request.url = cut.url("/");
  response = platform::win32::WinHttpClient().send(request);
  EXPECT_FALSE(response.ok()) << "a body cut short is not a response";
}

// A server that accepts and reads, then says nothing until the client gives up.
class WinHttpTimeOut : public ::testing::TestWithParam<bool> {};

TEST_P(WinHttpTimeOut, EndsASilentRequest) {
  {
    const bool overall = GetParam();
    Responder silent([](SOCKET s, const std::string&) {
      // Until the client closes, or half a minute has passed.
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(s, &readable);
      // A close by the client also makes the socket readable and ends this wait. The 30 seconds
      // lie above the 20 allowed below, so a client that merely waits for the server to give up
      // fails the test.
      timeval limit{30, 0};
      select(0, &readable, nullptr, nullptr, &limit);
    });
    HttpRequest request;
    request.url = silent.url("/");
    // Just one of the two limits is shortened, so that the request can end early through that
    // limit alone.
    if (overall) {
      request.total_timeout = 500ms;
    } else {
      request.read_timeout = 500ms;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto response = platform::win32::WinHttpClient().send(request);
    ASSERT_FALSE(response.ok()) << (overall ? "overall" : "read");
    EXPECT_THAT(response.error(), HasSubstr("timed out"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the limit did not end the wait";
  }
}

INSTANTIATE_TEST_SUITE_P(Win32, WinHttpTimeOut, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Overall" : "Read"; });

}  // namespace
}  // namespace veltara::win32_tests
