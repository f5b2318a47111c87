#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// Winsock listeners for the tests: a bare one, and an HTTP responder playing a script.
namespace veltara::win32_tests {

// A listening TCP socket on a free port of one address ("127.0.0.1", "::1", "0.0.0.0").
class Listener {
 public:
  explicit Listener(const char* address);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return socket_ != INVALID_SOCKET; }
  int port() const { return port_; }
  SOCKET socket() const { return socket_; }
  // Closes the socket: nobody listens on the port any more.
  void close();

 private:
  WSADATA wsa_{};
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

// Answers the connections to a loopback port, one at a time, each with the script once the
// request head (and the body its Content-Length announces) has arrived.
class Responder {
 public:
  // Gets the request's text, sends on the socket; returning closes the connection.
  using Script = std::function<void(SOCKET connection, const std::string& request)>;
  explicit Responder(Script script);
  ~Responder();
  std::string url(const std::string& path) const;
  // The last request received.
  std::string request() const;

 private:
  void serve();

  Listener listener_{"127.0.0.1"};
  Script script_;
  std::atomic<bool> stop_{false};
  mutable std::atomic<std::string*> last_{nullptr};
  std::thread thread_;
};

// Sends all of a text on a socket.
void send_all(SOCKET s, const std::string& text);

}  // namespace veltara::win32_tests
