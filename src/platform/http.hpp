#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace veltara::platform {

// How long a connection is tried when the request sets no limit of its own: far longer than any
// connection to this machine or a near server takes, short of waiting for ever.
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout = std::chrono::seconds{30};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Unset time-outs mean no limit, except the connection, which then gives up after
  // kDefaultConnectTimeout.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> read_timeout;
  std::optional<std::chrono::milliseconds> write_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// A blocking HTTP/1.1 client. A fresh connection per request; nothing is shared between calls.
// Transport failures are errors; any status, including 4xx and 5xx, is a response.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

}  // namespace veltara::platform
