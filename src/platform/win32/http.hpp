#pragma once

#include <memory>

#include "platform/http.hpp"

namespace veltara::platform::win32 {

// HttpClient over WinHTTP: a fresh session (and connection) per request, HTTP/1.1, no proxy
// whatever the system says, no redirects, no cookies kept.
//
// Time-outs: the connection one is WinHTTP's connect time-out; the read and write ones are its
// receive and send time-outs, which limit each wait for data (an idle limit, as on a socket); the
// overall one closes the request from a watchdog when it runs out, which ends any call waiting on
// it.
class WinHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override;
};

std::unique_ptr<HttpClient> make_http_client();

}  // namespace veltara::platform::win32
