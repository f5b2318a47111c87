// The local API access commands: the page's window onto the backend's list of local programs
// asking for access, and of the programs already allowed. Each command forwards one request to the
// backend with the run's security token and hands the answer back, but only to the backend this
// shell started: before every request the listener on port 8001 must belong to it, else nothing
// is sent (not even a connection) and the command fails with the reason.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "main/bridge/dispatcher.hpp"
#include "main/common/backend_address.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"

namespace veltara::bridge::local_api {

inline constexpr std::string_view kTokenHeader = "X-Veltara-Token";

// The text as one URL path segment: every byte but ASCII letters, digits and "-._~" is
// percent-encoded, so "/" and "?" stay inside the segment; "." and ".." are encoded whole, so that
// no URL normalisation can turn them into a step up the path.
std::string encode_path_segment(std::string_view text);

// Compact UTF-8 JSON bodies, members in this order.
std::string authorize_body(const std::string& client_id, bool authorized, bool remember);
std::string mode_body(const std::string& mode);

// The error text for an answer with an error status: names the status and the URL.
std::string status_error(long status, const std::string& url);

// Why a request was not sent, by who holds port 8001 (anything but `ours`).
inline constexpr const char* kStrangerText =
    joined<backend_address::kRequestAuthority,
           " is held by another program than the backend this shell started">.c_str();
inline constexpr const char* kAwayText =
    joined<"the backend this shell started no longer listens on ",
           backend_address::kRequestAuthority>.c_str();
// "request for url (<url>) not sent: <reason>".
std::string not_sent_error(platform::PortOwner owner, const std::string& url);

// Who holds the backend's port: `ours` only for the backend this shell started (and its own
// processes); asked before every request.
using BackendListener = std::function<platform::PortOwner()>;

// What each command does, given the HTTP client, the token and who holds the port.
class LocalApi {
 public:
  LocalApi(platform::HttpClient& http, std::function<std::string()> security_token,
           BackendListener backend_listener)
      : http_(http), token_(std::move(security_token)), listener_(std::move(backend_listener)) {}

  Result<Json> get_pending_authorizations() const;
  Result<Json> resolve_authorization(const std::string& client_id, bool authorized,
                                     bool remember) const;
  Result<Json> get_api_access_config() const;
  Result<Json> set_api_access_mode(const std::string& mode) const;
  Result<Json> revoke_api_client(const std::string& client_id) const;

 private:
  platform::HttpRequest request(std::string method, const std::string& path) const;
  platform::HttpRequest json_request(const std::string& path, std::string body) const;
  Result<Json> exchange(platform::HttpRequest request) const;
  // The request with the token, when the port is our backend's; else why it is not sent.
  Result<platform::HttpRequest> ours(platform::HttpRequest request) const;

  platform::HttpClient& http_;
  std::function<std::string()> token_;
  BackendListener listener_;
  mutable std::atomic<bool> refusing_{false};  // the refusal has been reported
};

// The five rows of the command table. They run as tasks: a slow backend holds up only the page's
// own promise, never the windows or the other commands. The token is read, and the port's holder
// asked, at each call.
std::vector<Command> commands(platform::HttpClient& http,
                              std::function<std::string()> security_token,
                              BackendListener backend_listener);

}  // namespace veltara::bridge::local_api
