#pragma once

#include <memory>

#include "platform/http.hpp"

namespace veltara::platform::posix {

// HttpClient over libcurl: a fresh handle (and connection) per request, HTTP/1.1, no proxy
// whatever the environment says, no redirects, no signals.
//
// Time-outs: the connection one is libcurl's; the overall one is libcurl's transfer limit. The
// read (and write) time-out is an idle limit, as on a socket: once connected, the request fails
// when no byte has come in (or, while the body is still being sent, gone out) for that long,
// however long the whole exchange takes. libcurl has no such option, so the transfer is driven
// through a multi handle whose waits never outlast the idle deadline.
class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient();
  Result<HttpResponse> send(const HttpRequest& request) override;
};

std::unique_ptr<HttpClient> make_http_client();

}  // namespace veltara::platform::posix
