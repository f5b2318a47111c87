#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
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

// One reply owed to a page's call. It travels back through the engine's reply channel to the
// very document that made the call (a document that is gone by then never sees it). Sent at most
// once; when the window, or the web process that ran the document, is gone first, nothing is
// sent. The engine objects are only touched on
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
          text->data(), text->size(),
          [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, text);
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

// --- scripts and events -------------------------------------------------------------------------

Result<void> Shell::eval_impl(const std::string& label, const std::string& script) {
  evaluate(window(label).view, script);
  return {};
}

Result<void> Shell::deliver_event_impl(const std::string& label, const std::string& event,
                                       const std::string& payload_json) {
  evaluate(window(label).view, event_delivery_script(event, payload_json));
  return {};
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  guarded_void([&] { w->shell->page_load_changed(*w, event); });
}

void Shell::page_load_changed(ShellWindow& w, WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      page_load_started(w.label);
      break;
    case WEBKIT_LOAD_COMMITTED: {
      // The URI is now the committed document's own (before, it is the one requested).
      const char* uri = webkit_web_view_get_uri(w.view);
      const std::string token = page_load_committed(w.label, origin_of(uri), uri ? uri : "");
      evaluate(w.view, bridge_token_script(token), kBridgeWorld);
      break;
    }
    case WEBKIT_LOAD_FINISHED: {
      start_deferred_loads_after_paint(w);
      // The events and scripts that waited for the page.
      page_load_finished(w.label);
      break;
    }
    default:
      break;
  }
}

// --- the web process ---------------------------------------------------------------------------

namespace {

WebProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return WebProcessEnd::memory_limit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return WebProcessEnd::ended;
    case WEBKIT_WEB_PROCESS_CRASHED:
    default:
      return WebProcessEnd::crashed;
  }
}

}  // namespace

// The page is gone and the view shows nothing; the window stays. The engine starts a new web
// process for the next load, which the window-event handler decides on.
void Shell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  guarded_void([&] {
    Shell* shell = w->shell;
    const std::string label = w->label;  // the handler may close the window
    // Replies still owed to the dead documents are released without being sent.
    w->process_alive = std::make_shared<int>(0);
    WindowEvent event{WindowEventKind::web_process_ended};
    event.reason = end_of(reason);
    event.page_url = shell->page_process_ended(label);
    shell->notify_window(label, event);
  });
}

// --- command calls ------------------------------------------------------------------------------

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  // A call whose reply was not sent by the time a failure is caught settles in the page as a
  // failure when the engine drops the reply.
  guarded_void([&] { w->shell->receive_message(*w, value, reply); });
  return TRUE;
}

void Shell::receive_message(ShellWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value),
                                                std::weak_ptr<void>(w.process_alive), ui_thread_);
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
  message.top_frame = true;
  stamp_message(w.label, text, message);
  text.erase(0, std::min(text.size(), kBridgeTokenLength));
  message.body = std::move(text);

  auto handler = message_handler();
  if (!handler) {
    respond(R"({"id":null,"ok":false,"error":"Aucune commande n'est disponible"})");
    return;
  }
  guarded_void([&] { handler(message, respond); });
}

}  // namespace veltara::platform::gtk
