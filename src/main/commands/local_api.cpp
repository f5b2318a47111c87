#include "main/commands/local_api.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>

#include "base/console.hpp"
#include "base/try.hpp"

namespace veltara::bridge::local_api {
namespace {

using platform::HttpRequest;
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

const char* reason_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return nullptr;
  }
}

// The named member when it is a JSON boolean; false for anything else.
Json boolean_member(const Json& answer, const char* name) {
  if (!answer.is_object()) return false;
  const auto it = answer.find(name);
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// The backend's answer as JSON. Documents nested deeper than the bridge carries are refused here,
// before anything recursive (the reply's serialisation) could exhaust the stack on them.
Result<Json> parse_answer(const std::string& body) {
  try {
    return Json::parse(body, [](int depth, Json::parse_event_t, Json&) {
      if (static_cast<size_t>(depth) > kMaxMessageDepth) {
        throw std::length_error("JSON document nested more than " +
                                std::to_string(kMaxMessageDepth) + " levels deep");
      }
      return true;
    });
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  const bool dots_only = text == "." || text == "..";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) && !dots_only) {
      out += ch;
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string authorize_body(const std::string& client_id, bool authorized, bool remember) {
  Json body = Json::object();
  body["client_id"] = client_id;
  body["authorized"] = authorized;
  body["remember"] = remember;
  return compact(body);
}

std::string mode_body(const std::string& mode) {
  Json body = Json::object();
  body["mode"] = mode;
  return compact(body);
}

std::string status_error(long status, const std::string& url) {
  const char* kind = status >= 500 ? "server" : "client";
  std::string code = std::to_string(status);
  if (const char* reason = reason_phrase(status)) code += std::string(" ") + reason;
  return std::string("HTTP status ") + kind + " error (" + code + ") for url (" + url + ")";
}

std::string not_sent_error(platform::PortOwner owner, const std::string& url) {
  return "request for url (" + url +
         ") not sent: " + (owner == platform::PortOwner::nobody ? kAwayText : kStrangerText);
}

HttpRequest LocalApi::request(std::string method, const std::string& path) const {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::string(backend_address::kRequestRoot.view()) + path;
  return r;
}

HttpRequest LocalApi::json_request(const std::string& path, std::string body) const {
  HttpRequest r = request("POST", path);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

Result<HttpRequest> LocalApi::ours(HttpRequest request) const {
  const platform::PortOwner owner = listener_ ? listener_() : platform::PortOwner::other;
  if (owner != platform::PortOwner::ours) {
    // Said once while it lasts: the page may poll every second. Never the token.
    if (!refusing_.exchange(true)) {
      console::err(std::string("[Securite] API locale : requetes non envoyees, ") +
                   (owner == platform::PortOwner::nobody
                        ? joined<"le backend lance par Veltara n'ecoute plus sur le port ",
                                 backend_address::kPortText>.c_str()
                        : joined<"le port ", backend_address::kPortText,
                                 " appartient a un autre programme que le backend lance "
                                 "par Veltara">.c_str()));
    }
    return make_error(not_sent_error(owner, request.url));
  }
  refusing_.store(false);
  request.headers.insert(request.headers.begin(), {std::string(kTokenHeader), token_()});
  return request;
}

// Sends the request; an error status or a failed exchange is an error naming the URL; the body is
// then parsed as JSON, whose error text is the parser's.
Result<Json> LocalApi::exchange(HttpRequest request) const {
  auto checked = ours(std::move(request));
  if (!checked) return failure(checked);
  auto answer = http_.send(*checked);
  if (!answer) {
    return make_error("error sending request for url (" + checked->url + "): " + answer.error());
  }
  if (answer->status >= 400) return make_error(status_error(answer->status, checked->url));
  return parse_answer(answer->body);
}

namespace {
// The pages poll the pending authorisations every second: a backend slow to answer counts as
// having nothing pending rather than hold the polls up.
constexpr std::chrono::milliseconds kPendingConnectTimeout = std::chrono::seconds{2};
constexpr std::chrono::milliseconds kPendingReadTimeout = std::chrono::seconds{3};
constexpr std::chrono::milliseconds kPendingWriteTimeout = std::chrono::seconds{2};
}  // namespace

Result<Json> LocalApi::get_pending_authorizations() const {
  HttpRequest r = request("GET", "/api/local/pending-authorizations");
  r.connect_timeout = kPendingConnectTimeout;
  r.read_timeout = kPendingReadTimeout;
  r.write_timeout = kPendingWriteTimeout;
  // A polling page shows "nothing pending" while the backend is away, a stranger holds its port
  // (nothing is sent then), or it refuses the call.
  Json empty = Json::object();
  empty["pending"] = Json::array();
  auto checked = ours(std::move(r));
  if (!checked) return empty;
  auto answer = http_.send(*checked);
  if (!answer || answer->status >= 400) return empty;
  return parse_answer(answer->body);
}

Result<Json> LocalApi::resolve_authorization(const std::string& client_id, bool authorized,
                                             bool remember) const {
  auto answer = exchange(
      json_request("/api/local/authorize-client", authorize_body(client_id, authorized, remember)));
  if (!answer) return answer;
  return boolean_member(*answer, "authorized");
}

Result<Json> LocalApi::get_api_access_config() const {
  return exchange(request("GET", "/api/local/api-access-config"));
}

Result<Json> LocalApi::set_api_access_mode(const std::string& mode) const {
  auto answer = exchange(json_request("/api/local/api-access-config", mode_body(mode)));
  if (!answer) return answer;
  return boolean_member(*answer, "success");
}

Result<Json> LocalApi::revoke_api_client(const std::string& client_id) const {
  auto answer =
      exchange(request("DELETE", "/api/local/authorized-client/" + encode_path_segment(client_id)));
  if (!answer) return answer;
  return boolean_member(*answer, "success");
}

std::vector<Command> commands(platform::HttpClient& http,
                              std::function<std::string()> security_token,
                              BackendListener backend_listener) {
  auto api = std::make_shared<const LocalApi>(http, std::move(security_token),
                                              std::move(backend_listener));
  using A = const Args&;
  using C = const Caller&;
  return {
      {"get_pending_authorizations",
       Run::blocking,
       {},
       [api](A, C) { return api->get_pending_authorizations(); }},
      {"resolve_authorization",
       Run::blocking,
       {{"clientId", ArgType::text},
        {"authorized", ArgType::boolean},
        {"remember", ArgType::boolean}},
       [api](A a, C) {
         return api->resolve_authorization(a.text("clientId"), a.boolean("authorized"),
                                           a.boolean("remember"));
       }},
      {"get_api_access_config",
       Run::blocking,
       {},
       [api](A, C) { return api->get_api_access_config(); }},
      {"set_api_access_mode",
       Run::blocking,
       {{"mode", ArgType::text}},
       [api](A a, C) { return api->set_api_access_mode(a.text("mode")); }},
      {"revoke_api_client",
       Run::blocking,
       {{"clientId", ArgType::text}},
       [api](A a, C) { return api->revoke_api_client(a.text("clientId")); }},
  };
}

}  // namespace veltara::bridge::local_api
