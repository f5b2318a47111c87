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
};

// Writes one line to standard output, whole, from any thread.
void log_line(std::string_view line);

// True when `given` equals the non-empty `expected`, in time independent of where they differ.
bool token_matches(std::string_view expected, std::string_view given);

class Routes {
 public:
  // `on_shutdown` runs on a server thread after the answer to an accepted shutdown was written.
  Routes(Settings settings, std::function<void()> on_shutdown);

  void install(httplib::Server& server);

 private:
  struct AuthorizedClient {
    std::string client_id;
    bool remember = false;
  };

  httplib::Server::Handler guarded(httplib::Server::Handler handler) const;
  void ready(const httplib::Request& req, httplib::Response& res);
  void shutdown(const httplib::Request& req, httplib::Response& res);
  void panel_page(const httplib::Request& req, httplib::Response& res) const;
  void pending_authorizations(httplib::Response& res);
  void authorize_client(const httplib::Request& req, httplib::Response& res);
  void access_config(httplib::Response& res);
  void set_access_mode(const httplib::Request& req, httplib::Response& res);
  void revoke_client(const std::string& client_id, httplib::Response& res);
  void add_pending(const httplib::Request& req, httplib::Response& res);
  static void run_qel(const httplib::Request& req, httplib::Response& res);

  const Settings settings_;
  const std::function<void()> on_shutdown_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<unsigned long> ready_requests_{0};

  std::mutex mutex_;  // guards the three members below
  std::vector<std::string> pending_;
  std::vector<AuthorizedClient> authorized_;
  std::string access_mode_ = "ask";
};

}  // namespace demo_backend
