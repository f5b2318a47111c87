// The HTTP contract of the substitute backend: every endpoint the shell relies on, with its
// in-memory state, plus the test switches chosen at start-up.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "local_api.hpp"
#include "page_driver.hpp"

namespace demo_backend {

// The word the shell's close path sends in "X-Veltara-Source" with POST /api/shutdown.
inline constexpr std::string_view kShutdownSource = "shell-close";

// How GET /api/ready answers (VELTARA_DEMO_READY_MODE).
enum class ReadyMode {
  kNormal,         // 200 {"ready": false} until the start-up delay has passed, then true
  kStatus204,      // 204, no body
  kStatus503,      // 503 {"ready": true}
  kStringTrue,     // 200 {"ready": "true"}
  kNeverListen,    // the process runs but never binds the port
  kHang,           // the request is read but never answered until the client gives up
  kReset,          // the connection is closed without an answer
  kCrash,          // the process exits with status 3 during start-up
  kFalseThenTrue,  // 200 {"ready": false} for the first N requests, then true
};

struct Settings {
  std::string token;  // VELTARA_SECURITY_TOKEN; empty refuses every token-protected request
  std::string network_mode;
  std::string edition;
  std::string strict_asset_coverage;
  std::chrono::milliseconds ready_delay{300};
  ReadyMode ready_mode = ReadyMode::kNormal;
  unsigned long not_ready_answers = 0;  // N of kFalseThenTrue
  bool ignore_shutdown = false;
  bool spawn_child = false;
  bool detach_server = false;  // VELTARA_DEMO_DETACH_SERVER: the server runs as a detached daemon
  bool test_control = false;   // VELTARA_DEMO_TEST_CONTROL: local API faults and the page driver
};

// Writes one line to standard output, whole, from any thread.
void log_line(std::string_view line);

class Routes {
 public:
  // `on_shutdown` runs on a server thread after the answer to an accepted shutdown was written.
  Routes(Settings settings, std::function<void()> on_shutdown);

  void install(httplib::Server& server);

 private:
  void ready(const httplib::Request& req, httplib::Response& res);
  void shutdown(const httplib::Request& req, httplib::Response& res);
  void panel_page(const httplib::Request& req, httplib::Response& res) const;
  static void run_qel(const httplib::Request& req, httplib::Response& res);

  const Settings settings_;
  const std::function<void()> on_shutdown_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<unsigned long> ready_requests_{0};
  LocalApi local_api_;
  PageDriver page_driver_;
};

}  // namespace demo_backend
