#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/gtk/shell.hpp"

namespace veltara::platform::gtk {

namespace {

void evaluate(WebKitWebView* view, const std::string& script, const char* world = nullptr) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      world, nullptr, nullptr, nullptr, nullptr);
}

std::string ascii_lower(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

// Scheme, host and port of a URI, written as a browser writes an origin ("http://localhost:8001",
// default ports left out); empty when the URI has no host (data:, about:, blob:, file:).
std::string origin_of(const char* uri) {
  if (!uri) return "";
  GUri* parsed = g_uri_parse(
      uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
  if (!parsed) return "";
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme && *scheme && host && *host) {
    std::string name = ascii_lower(host);
    if (name.find(':') != std::string::npos) name = "[" + name + "]";  // IPv6
    origin = ascii_lower(scheme) + "://" + name;
    if (const int port = g_uri_get_port(parsed); port != -1) origin += ":" + std::to_string(port);
  }
  g_uri_unref(parsed);
  return origin;
}

// A fresh document token: 128 random bits, in hexadecimal.
std::string new_document_token() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string token;
  token.reserve(kBridgeTokenLength);
  while (token.size() < kBridgeTokenLength) {
    uint32_t bits = random();
    for (int i = 0; i < 8 && token.size() < kBridgeTokenLength; ++i, bits >>= 4) {
      token += kDigits[bits & 0xF];
    }
  }
  return token;
}

// Compares a message's token with the document's without stopping at the first difference.
bool same_token(std::string_view message, const std::string& token) {
  if (token.size() != kBridgeTokenLength || message.size() < kBridgeTokenLength) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < kBridgeTokenLength; ++i) {
    difference |= static_cast<unsigned char>(message[i] ^ token[i]);
  }
  return difference == 0;
}

// One reply owed to a page's call. It travels back through the engine's reply channel to the
// very document that made the call (a document that is gone by then never sees it). Sent at most
// once; when the window is gone first, nothing is sent. The engine objects are only touched on
// the UI thread: a reply given on another thread, or dropped there, is handed over to it.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<void> window,
               std::thread::id ui_thread)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        window_(std::move(window)),
        ui_thread_(ui_thread) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // A call never answered settles in the page as a failure (the engine replies `undefined`).
  ~PendingReply() { release(reply_, context_, ui_thread_); }

  void send(std::string reply_json) {
    if (std::this_thread::get_id() != ui_thread_) {
      post_to_ui([self = shared_from_this(), reply = std::move(reply_json)]() mutable {
        self->send(std::move(reply));
      });
      return;
    }
    if (!reply_) return;
    if (!window_.expired()) {
      // The text goes over as it is, whatever bytes it holds.
      auto* text = new std::string(std::move(reply_json));
      GBytes* bytes = g_bytes_new_with_free_func(
          text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
          text);
      JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    }
    release(std::exchange(reply_, nullptr), std::exchange(context_, nullptr), ui_thread_);
  }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* context,
                      std::thread::id ui_thread) {
    if (!reply) return;
    if (std::this_thread::get_id() == ui_thread) {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    } else {
      post_to_ui([reply, context] { release(reply, context, std::this_thread::get_id()); });
    }
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::weak_ptr<void> window_;
  std::thread::id ui_thread_;
};

}  // namespace

Result<std::string> Shell::committed_origin(const std::string& label) const {
  const ShellWindow* w = find(label);
  if (!w) return unknown_window(label);
  return w->current_origin();
}

// --- scripts and events -------------------------------------------------------------------------

Result<void> Shell::eval(const std::string& label, const std::string& script) {
  ShellWindow* w = find(label);
  if (!w) return unknown_window(label);
  evaluate(w->view, script);
  return {};
}

Result<void> Shell::eval_in_trusted_page(const std::string& label, const std::string& script) {
  ShellWindow* w = find(label);
  if (!w) return unknown_window(label);
  if (!events_allowed(*w)) return make_error("scripts are not run in the page of window " + label);
  evaluate(w->view, script);
  return {};
}

Result<void> Shell::emit_to(const std::string& label, const std::string& event,
                            const std::string& payload_json) {
  ShellWindow* w = find(label);
  if (!w) return unknown_window(label);
  std::string script = event_delivery_script(event, payload_json);
  if (!w->page_loaded) {
    // Whether the page may have it is decided when it has loaded.
    w->pending_events.push_back(std::move(script));
    return {};
  }
  if (!events_allowed(*w)) {
    return make_error("events are not delivered to the page of window " + label);
  }
  evaluate(w->view, script);
  return {};
}

bool Shell::events_allowed(const ShellWindow& w) const {
  const std::string origin = w.current_origin();
  if (origin.empty() || !w.admitted) return false;
  auto filter = event_filter_;
  if (!filter) return origin == kEmbeddedOrigin;
  return guarded([&] { return filter(w.label, origin); }, false);
}

void Shell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // The document shown is on its way out: its calls are refused from here on.
      w->page_loaded = false;
      w->navigating = true;
      break;
    case WEBKIT_LOAD_COMMITTED:
      // The URI is now the committed document's own (before, it is the one requested). The new
      // document gets a token of its own: calls still arriving from the previous document,
      // possibly from another web process, carry the old one and are refused.
      w->origin = origin_of(webkit_web_view_get_uri(view));
      w->token = new_document_token();
      w->navigating = false;
      // Judged before the document can send a call or receive an event. It still gets its
      // token, so that its calls are answered (with a refusal) instead of waiting forever.
      w->admitted = w->shell->admit(*w);
      evaluate(view, bridge_token_script(w->token), kBridgeWorld);
      break;
    case WEBKIT_LOAD_FINISHED: {
      // After a navigation that failed before its commit, the previous document is still shown.
      w->navigating = false;
      w->page_loaded = true;
      w->shell->start_deferred_loads_after_paint(*w);
      auto pending = std::move(w->pending_events);
      w->pending_events.clear();
      if (pending.empty() || !w->shell->events_allowed(*w)) break;
      for (const auto& script : pending) evaluate(view, script);
      break;
    }
    default:
      break;
  }
}

bool Shell::admit(const ShellWindow& w) const {
  auto check = document_check_;
  if (!check || w.origin.empty()) return true;
  return guarded([&] { return check(w.label, w.origin); }, false);
}

// --- command calls ------------------------------------------------------------------------------

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->receive_message(*w, value, reply);
  return TRUE;
}

void Shell::receive_message(ShellWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value),
                                                std::weak_ptr<void>(w.alive), ui_thread_);
  std::function<void(std::string)> respond = [pending](std::string reply_json) {
    pending->send(std::move(reply_json));
  };

  // "<token><message>", from the relay of the window's top frame.
  std::string text;
  if (jsc_value_is_string(value)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      text.assign(data ? data : "", size);
      g_bytes_unref(bytes);
    }
  }
  ScriptMessage message;
  message.window_label = w.label;
  message.top_frame = true;
  // A call from any document but the committed one, or from one that is navigating away, has no
  // known origin.
  if (same_token(text, w.token)) {
    message.origin = w.current_origin();
    message.admitted = w.admitted;
  }
  text.erase(0, std::min(text.size(), kBridgeTokenLength));
  message.body = std::move(text);

  auto handler = message_handler_;
  if (!handler) {
    respond(R"({"id":null,"ok":false,"error":"Aucune commande n'est disponible"})");
    return;
  }
  guarded_void([&] { handler(message, respond); });
}

}  // namespace veltara::platform::gtk
