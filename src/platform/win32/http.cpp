#include "platform/win32/http.hpp"

#include <windows.h>
// windows.h first: winhttp.h uses its types.
#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/handle.hpp"
#include "base/try.hpp"
#include "platform/win32/text.hpp"

namespace veltara::platform::win32 {
namespace {

// A WinHTTP session or connection, closed with the object.
using Internet = veltara::Handle<HINTERNET, [](HINTERNET h) { WinHttpCloseHandle(h); }>;

int as_ms(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms < 1) return 1;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

std::string winhttp_error(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP reports for a receive time-out
      return "WinHTTP: the operation timed out (os error 12002)";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "WinHTTP: cannot connect (os error 12029)";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "WinHTTP: the connection was reset (os error 12030)";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "WinHTTP: invalid URL (os error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "WinHTTP: the operation was cancelled (os error 12017)";
    default: {
      HMODULE module = GetModuleHandleW(L"winhttp.dll");
      wchar_t* buffer = nullptr;
      const DWORD n =
          FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                             FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
      std::wstring text(buffer != nullptr ? buffer : L"", n);
      if (buffer != nullptr) LocalFree(buffer);
      while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
      return "WinHTTP: " + (text.empty() ? std::string("error") : utf8(text)) + " (os error " +
             std::to_string(code) + ")";
    }
  }
}

// Closes the request when the overall time-out runs out; WinHTTP then fails the call waiting on
// it.
class Watchdog {
 public:
  Watchdog(HINTERNET request, std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return;
    thread_ = std::thread([this, request, deadline = std::chrono::steady_clock::now() + *limit] {
      std::unique_lock lock(mutex_);
      if (!done_changed_.wait_until(lock, deadline, [this] { return done_; })) {
        fired_ = true;
        WinHttpCloseHandle(request);
      }
    });
  }
  // Stops the watchdog; true when it has closed the request.
  bool stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }
  ~Watchdog() { stop(); }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Reads the whole body; false (with the error in GetLastError) on a failure.
bool read_body(HINTERNET request, std::string* body) {
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!WinHttpReadData(request, buffer, sizeof buffer, &n)) return false;
    if (n == 0) return true;
    body->append(buffer, n);
  }
}

// Whether the connection ended before the body its Content-Length announced: a transport
// failure, not a response.
bool cut_short(HINTERNET request, const HttpResponse& response) {
  if (response.status < 200 || response.status == 204 || response.status == 304) return false;
  DWORD announced = 0;
  DWORD size = sizeof announced;
  return WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &announced, &size,
                             WINHTTP_NO_HEADER_INDEX) &&
         response.body.size() < announced;
}

// Where a request goes, from its URL.
struct Target {
  std::wstring host;
  std::wstring path;  // with the query
  INTERNET_PORT port = 0;
  bool secure = false;
};

Result<Target> crack(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return make_error(winhttp_error(GetLastError()));
  }
  Target target{std::wstring(parts.lpszHostName, parts.dwHostNameLength),
                std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength), parts.nPort,
                parts.nScheme == INTERNET_SCHEME_HTTPS};
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  return target;
}

// WinHTTP's time-outs, in milliseconds; zero: no limit.
struct Limits {
  int connect_ms = 0;
  int send_ms = 0;
  int receive_ms = 0;
};

// Each wait is limited by its own limit and by the overall one: closing the request from the
// watchdog ends a waiting call on Windows, not on every implementation of WinHTTP (Wine's).
Limits limits_of(const HttpRequest& request) {
  const auto limit = [&](std::optional<std::chrono::milliseconds> own) {
    if (request.total_timeout && (!own || *request.total_timeout < *own)) {
      own = request.total_timeout;
    }
    return own;
  };
  const auto write = limit(request.write_timeout);
  const auto receive = limit(request.read_timeout);
  return {as_ms(limit(request.connect_timeout).value_or(kDefaultConnectTimeout)),
          write ? as_ms(*write) : 0, receive ? as_ms(*receive) : 0};
}

// No redirects, no cookies, a fresh connection; the wait for the response's head limited like
// the other waits for data (it has a limit of its own, 90 s unless set).
void configure(HINTERNET request, const Limits& limits) {
  DWORD option = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &option, sizeof option);
  option = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &option, sizeof option);
  if (limits.receive_ms != 0) {
    DWORD head_ms = static_cast<DWORD>(limits.receive_ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);
  }
}

// Sends the headers and body and waits for the response's head; false (with the error in
// GetLastError) on a failure.
bool exchange(HINTERNET raw, const HttpRequest& request) {
  std::wstring headers;
  for (const auto& [name, value] : request.headers) {
    headers += wide(name) + L": " + wide(value) + L"\r\n";
  }
  const DWORD body_size = static_cast<DWORD>(request.body.size());
  return WinHttpSendRequest(
             raw, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
             static_cast<DWORD>(headers.size()),
             body_size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
             body_size, body_size, 0) &&
         WinHttpReceiveResponse(raw, nullptr);
}

}  // namespace

Result<HttpResponse> WinHttpClient::send(const HttpRequest& request) {
  const auto url = to_wide(request.url);
  const auto method = to_wide(request.method);
  if (!url || !method) return make_error("WinHTTP: invalid URL");
  const auto target = crack(*url);
  if (!target) return failure(target);

  const Internet session(WinHttpOpen(L"Veltara", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return make_error(winhttp_error(GetLastError()));
  const Limits limits = limits_of(request);
  WinHttpSetTimeouts(session.get(), limits.connect_ms, limits.connect_ms, limits.send_ms,
                     limits.receive_ms);

  const Internet connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
  if (!connection) return make_error(winhttp_error(GetLastError()));
  HINTERNET raw =
      WinHttpOpenRequest(connection.get(), method->c_str(), target->path.c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                         (target->secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE);
  if (raw == nullptr) return make_error(winhttp_error(GetLastError()));
  Watchdog watchdog(raw, request.total_timeout);
  // The watchdog may close the request itself: from here on, only the watchdog's verdict tells
  // who does.
  auto fail = [&](DWORD code) -> Result<HttpResponse> {
    if (watchdog.stop()) return make_error(winhttp_error(ERROR_WINHTTP_TIMEOUT));
    WinHttpCloseHandle(raw);
    return make_error(winhttp_error(code));
  };
  configure(raw, limits);
  if (!exchange(raw, request)) return fail(GetLastError());

  HttpResponse response;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return fail(GetLastError());
  }
  response.status = static_cast<long>(status);
  if (request.method != "HEAD") {
    if (!read_body(raw, &response.body)) return fail(GetLastError());
    if (cut_short(raw, response)) return fail(ERROR_WINHTTP_CONNECTION_ERROR);
  }
  if (watchdog.stop()) return make_error(winhttp_error(ERROR_WINHTTP_TIMEOUT));
  WinHttpCloseHandle(raw);
  return response;
}

std::unique_ptr<HttpClient> make_http_client() {
  return std::make_unique<WinHttpClient>();
}

}  // namespace veltara::platform::win32
