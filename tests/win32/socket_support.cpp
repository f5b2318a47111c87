/*
 * Opens listening sockets and runs a small scripted HTTP server on a thread of its own. The
 * Responder constructor starts serve, which waits for a connection, reads one request, keeps a
 * copy for request() and hands it to the script before closing. Its destructor sets stop_ and
 * joins the thread, so a script that never returns would block it.
 */
#include "socket_support.hpp"

#include <cstdlib>
#include <cstring>

namespace veltara::win32_tests {

Listener::Listener(const char* address) {
  WSAStartup(MAKEWORD(2, 2), &wsa_);
  sockaddr_storage storage{};
  int len = 0;
  // A colon occurs in IPv6 addresses only, so it picks the family.
  if (std::strchr(address, ':') != nullptr) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, address, &a->sin_addr);
    len = sizeof *a;
  }
  // The port in storage is still zero, so bind takes a free one and getsockname reads back which.
  socket_ = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
      ::listen(socket_, 8) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    close();
    return;
  }
  port_ = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

Listener::~Listener() {
  // The socket has to go before WSACleanup ends the use of Winsock.
  close();
  WSACleanup();
}

void Listener::close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  // Makes a second call harmless: the destructor closes again after an explicit close().
  socket_ = INVALID_SOCKET;
}

void send_all(SOCKET s, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // send may accept only part of the text, so the rest is offered again from done.
    const int n = ::send(s, text.data() + done, static_cast<int>(text.size() - done), 0);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

Responder::Responder(Script script) : script_(std::move(script)) {
  thread_ = std::thread([this] { serve(); });
}

Responder::~Responder() {
  stop_ = true;
  thread_.join();
  delete last_.load();
}

std::string Responder::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
}

std::string Responder::request() const {
  const std::string* last = last_.load();
  return last != nullptr ? *last : std::string();
}

namespace {

// The request head and body, or what arrived before the client stopped.
std::string read_request(SOCKET s) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const size_t head_end = text.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      size_t length = 0;
      const size_t at = text.find("Content-Length: ");
      // A match beyond head_end belongs to the body and is ignored. With head_end at 60 and a
      // length of 5, the request is complete at 60 + 4 + 5 = 69 bytes.
      if (at != std::string::npos && at < head_end)
        length = std::strtoul(&text[at + 16], nullptr, 10);
      if (text.size() >= head_end + 4 + length) return text;
    }
    const int n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

void Responder::serve() {
  while (!stop_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener_.socket(), &readable);
    // Waits 50 ms at most, so that stop_ is looked at again even when nobody connects.
    timeval wait{0, 50000};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    const SOCKET connection = ::accept(listener_.socket(), nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;
    const std::string request = read_request(connection);
    delete last_.exchange(new std::string(request));
    script_(connection, request);
    shutdown(connection, SD_SEND);
    closesocket(connection);
  }
}

}  // namespace veltara::win32_tests
