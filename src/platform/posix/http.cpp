/*
 * Sends one HTTP request at a time through a libcurl multi handle and collects the response body
 * in memory. send() configures the easy handle, attaches it and lets perform() drive it; the
 * callbacks run inside curl_multi_perform or curl_multi_poll, on the calling thread. They share a
 * Transfer with perform(), which compares its last_activity with the clock to apply the idle
 * limits. Only after perform() returns without error is the transfer's own result read from the
 * multi handle's messages.
 */
#include "platform/posix/http.hpp"

#include "base/try.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace veltara::platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

// State written by the callbacks and read by perform(). A single last_activity serves both
// directions, so once the body is out the read limit counts from the last progress of the upload.
struct Transfer {
  std::string body;
  Clock::time_point last_activity = Clock::now();
  curl_off_t uploaded = 0;
  bool received = false;
};

// Returning any number other than the bytes offered would make libcurl abort the transfer with a
// write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  t->last_activity = Clock::now();
  t->received = true;
  return size * count;
}

// Header bytes count as incoming data, so a response whose body is slow to start has its idle time
// measured from its last header.
size_t on_header(char*, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = Clock::now();
  t->received = true;
  return size * count;
}

// libcurl also calls this when nothing has moved, so only a growing upload count is activity. A
// nonzero return would abort the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (ulnow > t->uploaded) {
    t->uploaded = ulnow;
    t->last_activity = Clock::now();
  }
  return 0;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& header) {
    return std::equal(header.first.begin(), header.first.end(), name.begin(), name.end(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  });
}

// Owns the handles of one request; the easy handle leaves the multi handle before both go.
struct Handles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  bool attached = false;
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  // The order matters: the easy handle is detached before it is cleaned up, and the header list
  // goes last because libcurl keeps a pointer to it rather than a copy.
  ~Handles() {
    if (attached) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

// The longest single wait for the transfer: the idle limits are checked at least this often.
constexpr std::chrono::milliseconds kLongestPollWait{1000};

// Zero would mean "use the default" or "no limit" to libcurl, so a time-out of 0 ms becomes 1 ms.
long as_ms(std::chrono::milliseconds d) {
  return static_cast<long>(std::max<int64_t>(d.count(), 1));
}

// Where the transfer's data and progress go, the connection rules and the overall time limit.
void set_transfer_options(CURL* e, const HttpRequest& request, Transfer& t, char* error_text) {
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for its time-outs, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   as_ms(request.connect_timeout.value_or(kDefaultConnectTimeout)));
  if (request.total_timeout) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, as_ms(*request.total_timeout));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // Despite its name this turns progress reports on; without it on_progress would not be called
  // and uploads would look idle.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
}

// The method and the body; true when a body is sent.
bool set_method(CURL* e, const HttpRequest& request) {
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    return false;
  }
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    return false;
  }
  bool sends_body = false;
  if (request.method == "POST" || !request.body.empty()) {
    sends_body = true;
    // libcurl does not copy these bytes, so the request must outlive the transfer. The explicit
    // size lets the body contain NUL bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // POSTFIELDS makes the request a POST, so another method replaces just the verb: a PUT with a
  // body is sent as a POST renamed "PUT". A DELETE without a body is a renamed GET.
  if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  return sends_body;
}

// The caller's headers, and nothing it did not ask for: no 100-continue round trip, no form
// content type.
curl_slist* header_list(const HttpRequest& request, bool sends_body) {
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // A header name with nothing after the colon tells libcurl to leave out the header it would add
  // itself.
  headers = curl_slist_append(headers, "Expect:");
  if (sends_body && !has_header(request, "Content-Type")) {
    headers = curl_slist_append(headers, "Content-Type:");
  }
  return headers;
}

// Drives the transfer to its end, applying the idle limits once connected: the write limit while
// the body is going out, the read limit after.
Result<void> perform(const Handles& h, const HttpRequest& request, Transfer& t) {
  bool connected = false;
  const auto body_size = static_cast<curl_off_t>(request.body.size());
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(h.multi, &running);
    if (mc != CURLM_OK) return make_error(curl_multi_strerror(mc));
    // No running transfer means it has ended, not that it succeeded; send() looks up the outcome.
    if (running == 0) return {};

    const auto now = Clock::now();
    if (!connected) {
      curl_off_t connect_us = 0;
      curl_easy_getinfo(h.easy, CURLINFO_CONNECT_TIME_T, &connect_us);
      // The connect time stays 0 until the connection is made. Restarting the idle clock here
      // keeps the time spent connecting out of the read and write limits.
      if (connect_us > 0 || t.received) {
        connected = true;
        t.last_activity = now;
      }
    }
    long wait_ms = static_cast<long>(kLongestPollWait.count());
    if (connected) {
      const bool sending = t.uploaded < body_size;
      const auto& limit = sending ? request.write_timeout : request.read_timeout;
      if (limit) {
        const auto idle =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_activity);
        if (idle >= *limit) {
          return make_error(std::string("Timeout was reached: no data ") +
                            (sending ? "sent" : "received") + " for " +
                            std::to_string(limit->count()) + " ms");
        }
        // Sleeps until just past the idle deadline: with a limit of 300 ms and 120 ms idle it
        // waits 181 ms, while 5000 ms remaining is cut to 1000. The extra millisecond makes up for
        // idle being rounded down, so the loop does not wake just short of the limit.
        wait_ms = std::min<long>(wait_ms, static_cast<long>((*limit - idle).count()) + 1);
      }
    }
    if (curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) {
      return make_error("curl: wait failed");
    }
  }
}

}  // namespace

CurlHttpClient::CurlHttpClient() {
  // Global initialisation is once per process, however many clients are made, and has to come
  // before the first handle is created.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpResponse> CurlHttpClient::send(const HttpRequest& request) {
  Handles h;
  if (h.easy == nullptr || h.multi == nullptr) return make_error("curl: out of memory");
  CURL* e = h.easy;
  char error_text[CURL_ERROR_SIZE] = "";
  Transfer t;
  set_transfer_options(e, request, t, error_text);
  const bool sends_body = set_method(e, request);
  h.headers = header_list(request, sends_body);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

  if (curl_multi_add_handle(h.multi, e) != CURLM_OK) return make_error("curl: cannot start");
  h.attached = true;
  VELTARA_TRY(perform(h, request, t));

  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
    // The result is valid only in a DONE message. An HTTP error status such as 404 still ends with
    // CURLE_OK and is returned as a response.
    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  }
  if (code != CURLE_OK) {
    return make_error(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
  }
  HttpResponse response;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(t.body);
  return response;
}

std::unique_ptr<HttpClient> make_http_client() {
  return std::make_unique<CurlHttpClient>();
}

}  // namespace veltara::platform::posix
