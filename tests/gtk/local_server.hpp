#pragma once

// A small HTTP server on 127.0.0.1 for pages that must come from http:// origins.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace veltara::platform::gtk::testing {

// Serves fixed pages by path. Two paths are special: "/nocontent" answers 204 (a navigation to
// it ends without a new document) and "/slow" answers with the page "/page.html" only once
// release_slow() is called (a navigation to it stays uncommitted until then).
class LocalServer {
 public:
  // Port 0: any free port.
  explicit LocalServer(std::map<std::string, std::string> pages, int port = 0)
      : pages_(std::move(pages)) {
    // One request per connection: stopping never waits for a browser's idle connection.
    server_.set_keep_alive_max_count(1);
    // The port again at once after a previous server (its closed connections linger), but never
    // shared with a server still running (the library's default, SO_REUSEPORT, would share it).
    server_.set_socket_options([](int socket) {
      int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    }
    // Once bound, connections wait in the listening socket until the loop accepts them.
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  ~LocalServer() {
    release_slow();
    if (!thread_.joinable()) return;
    // stop() only ends a loop that has started.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }

  // The bound port; -1 when the port could not be bound.
  int port() const { return port_; }

  void release_slow() {
    std::lock_guard lock(mutex_);
    slow_released_ = true;
    released_.notify_all();
  }

  bool slow_requested() {
    std::lock_guard lock(mutex_);
    return slow_requested_;
  }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/nocontent") {
      response.status = 204;
      return;
    }
    std::string path = request.path;
    if (path == "/slow") {
      std::unique_lock lock(mutex_);
      slow_requested_ = true;
      released_.wait_for(lock, std::chrono::seconds(30), [this] { return slow_released_; });
      path = "/page.html";
    }
    auto it = pages_.find(path);
    if (it == pages_.end()) {
      response.status = 404;
      return;
    }
    response.set_content(it->second, "text/html; charset=utf-8");
  }

  const std::map<std::string, std::string> pages_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mutex_;
  std::condition_variable released_;
  bool slow_released_ = false;
  bool slow_requested_ = false;
};

}  // namespace veltara::platform::gtk::testing
