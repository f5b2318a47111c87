/*
 * Loads HTML pages from a directory into a WebKit view and lets a test drive them by script. A
 * custom URI scheme reads the files, and load() injects the virtual clock and, on request, a small
 * shell object ahead of the page's own scripts. js() runs code in the loaded page; emit(),
 * advance() and screenshot() build on it, and emit() needs a page loaded with the shell. The
 * engine answers through callbacks, so each call turns the main loop in await_engine() until its
 * callback has set a flag in the caller's frame.
 */
#include "page_harness.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "main/assets/asset_server.hpp"

namespace veltara::pages_test {
namespace {

constexpr const char* kScheme = "veltara-test";

// The policy the shell serves its embedded pages with.
using assets::kContentSecurityPolicy;

// Runs before any page script. Timers become a virtual clock that only the test advances, so the
// page's 2.5 s rotation and 8 s switch are driven step by step instead of waited for.
constexpr const char* kProbeScript = R"JS((() => {
  let now = 0;
  let sequence = 0;
  const timers = new Map();
  const schedule = (callback, delay, args, repeat) => {
    const ms = Math.max(0, Number(delay) || 0);
    const id = ++sequence;
    timers.set(id, { callback, args, due: now + ms, every: repeat ? Math.max(1, ms) : 0, order: id });
    return id;
  };
  window.setTimeout = (callback, delay, ...args) => schedule(callback, delay, args, false);
  window.setInterval = (callback, delay, ...args) => schedule(callback, delay, args, true);
  window.clearTimeout = window.clearInterval = (id) => { timers.delete(id); };
  window.__clock = {
    now: () => now,
    pending: () => timers.size,
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let nextId = 0;
        let next = null;
        for (const [id, timer] of timers) {
          if (timer.due > end) continue;
          if (!next || timer.due < next.due || (timer.due === next.due && timer.order < next.order)) {
            next = timer;
            nextId = id;
          }
        }
        if (!next) break;
        now = next.due;
        if (next.every) {
          next.due += next.every;
          next.order = ++sequence;
        } else {
          timers.delete(nextId);
        }
        if (typeof next.callback === "function") next.callback(...next.args);
      }
      now = end;
    },
  };
  window.__errors = [];
  window.addEventListener("error", (event) => window.__errors.push(String(event.message)));
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (event) =>
    window.__violations.push(event.violatedDirective + " " + event.blockedURI));
})();)JS";

// listen() wraps each handler in a new function, so registering one handler twice gives two
// entries, and the function it returns removes just its own. emit() walks a copy of the set, so
// handlers may add or remove listeners meanwhile.
constexpr const char* kShellScript = R"JS((() => {
  const listeners = new Map();
  window.veltaraShell = {
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(name).add(entry);
      return () => listeners.get(name).delete(entry);
    },
  };
  window.__shell = {
    emit(name, payload) {
      for (const entry of [...(listeners.get(name) || [])]) entry(payload);
    },
    count: (name) => (listeners.has(name) ? listeners.get(name).size : 0),
  };
})();)JS";

// Animations paused at fixed points so that screenshots are repeatable: the bar at 9 s of its
// 22 s run, the halo at its brightest, the dot lit, the sweep mid-way, fades finished.
constexpr const char* kFreezeScript = R"JS(
  const points = { "progress": 9000, "halo-pulse": 2000, "dot-pulse": 0, "sweep": 1100 };
  for (const animation of document.getAnimations()) {
    animation.pause();
    if (animation.animationName in points) animation.currentTime = points[animation.animationName];
    else animation.finish();
  }
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  return true;
)JS";

// Iterates the main context until `done` holds. An engine that stops answering ends the run:
// its pending callback would otherwise write into a caller's finished frame.
void await_engine(const std::function<bool()>& done, const char* what) {
  bool expired = false;
  guint source = g_timeout_add_seconds(
      30,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (expired) g_error("the web engine did not finish %s within 30 s", what);
  // Reached only while the timer is still pending, since g_error() aborts the process. The timer
  // points at the local flag, so it has to go before this frame does.
  g_source_remove(source);
}

void serve_page(WebKitURISchemeRequest* request, gpointer pages_dir) {
  const auto& dir = *static_cast<std::filesystem::path*>(pages_dir);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // relative_path() drops the leading slash, because joining an absolute path would discard dir:
  // "/a/b.html" becomes a/b.html below dir.
  std::ifstream file(dir / std::filesystem::path(path).relative_path(), std::ios::binary);
  // A path containing ".." and a file that cannot be opened end alike, with a not-found error that
  // makes the load fail.
  if (path.find("..") != std::string::npos || !file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::ostringstream content;
  content << file.rdbuf();
  const std::string body = content.str();
  // g_bytes_new() copies the text, so the engine can go on reading after body is gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  // The response takes over the headers, which is why they are not released with the other objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void add_script(WebKitUserContentManager* scripts, const char* source) {
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

// An ephemeral context that serves the pages of `pages_dir` (which outlives it).
WebKitWebContext* pages_context(std::filesystem::path& pages_dir) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_page, &pages_dir, nullptr);
  return context;
}

}  // namespace

// The context keeps the address of pages_dir_, and the view needs both context_ and scripts_.
// Members are initialised in the order the class declares them, so that order has to match this
// one.
PageHarness::PageHarness(std::filesystem::path pages_dir)
    : pages_dir_(std::move(pages_dir)),
      context_(pages_context(pages_dir_)),
      scripts_(webkit_user_content_manager_new()),
      view_(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", scripts_, nullptr))),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  // The container takes over the view's floating reference, so destroying the window also lets go
  // of the view.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

// The window goes first because its view still uses the script manager and the context.
PageHarness::~PageHarness() {
  gtk_widget_destroy(window_);
  g_object_unref(scripts_);
  g_object_unref(context_);
}

bool PageHarness::load(std::string_view page, bool with_shell) {
  // Scripts stay with the manager from one load to the next; without this, a second load would
  // inject the probe twice, and a shell from an earlier load would remain.
  webkit_user_content_manager_remove_all_scripts(scripts_);
  add_script(scripts_, kProbeScript);
  if (with_shell) add_script(scripts_, kShellScript);

  struct State {
    bool finished = false;
    bool failed = false;
  } state;
  // WebKit reports a finished load after a failed one too, so waiting for this event covers both
  // outcomes and failed tells them apart.
  gulong changed = g_signal_connect(
      view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, State* s) {
        if (event == WEBKIT_LOAD_FINISHED) s->finished = true;
      }),
      &state);
  gulong failed = g_signal_connect(
      view_, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, State* s) -> gboolean {
        s->failed = true;
        return FALSE;
      }),
      &state);
  const std::string uri = std::string(kScheme) + "://pages/" + std::string(page);
  webkit_web_view_load_uri(view_, uri.c_str());
  await_engine([&] { return state.finished; }, "loading a page");
  // Both handlers point at the local state, so they must not outlive this call.
  g_signal_handler_disconnect(view_, changed);
  g_signal_handler_disconnect(view_, failed);
  return !state.failed;
}

// The text becomes the body of an async function, so it may use return and await, and the call
// lasts until its promise settles. The result comes back as JSON; a thrown error comes back as an
// object with the single key "exception", not as a C++ exception.
nlohmann::json PageHarness::js(std::string_view body) {
  struct State {
    bool done = false;
    std::string json = "null";
    std::string exception;
  } state;
  const std::string source(body);
  webkit_web_view_call_async_javascript_function(
      view_, source.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (error) {
          s->exception = error->message;
          g_error_free(error);
        } else if (value) {
          // A value without a JSON form, such as undefined, leaves the default "null" in place.
          if (char* json = jsc_value_to_json(value, 0)) {
            s->json = json;
            g_free(json);
          }
          g_object_unref(value);
        }
        s->done = true;
      },
      &state);
  await_engine([&] { return state.done; }, "a script");
  if (!state.exception.empty()) return {{"exception", state.exception}};
  return nlohmann::json::parse(state.json);
}

// dump() turns both arguments into quoted, escaped string literals. Handlers thus get the payload
// as text: {"n":1} arrives as a string, not as an object.
void PageHarness::emit(std::string_view event, std::string_view payload) {
  js("window.__shell.emit(" + nlohmann::json(event).dump() + ", " + nlohmann::json(payload).dump() +
     ");");
}

// Timers due within the span fire in order of their due time before this returns. With the clock
// at 0, advance(2500) fires a timer set for 2500 ms, since the end of the span counts.
void PageHarness::advance(int milliseconds) {
  js("window.__clock.advance(" + std::to_string(milliseconds) + ");");
}

bool PageHarness::screenshot(const std::filesystem::path& file) {
  // The script returns true once the frozen state has been drawn. An error makes js() return an
  // object, which differs from true, so no picture is taken.
  if (js(kFreezeScript) != true) return false;
  struct State {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } state;
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        s->done = true;
      },
      &state);
  await_engine([&] { return state.done; }, "a snapshot");
  // The snapshot's error is not collected, so a null surface is the only sign of failure.
  if (!state.surface) return false;
  std::filesystem::create_directories(file.parent_path());
  const bool written =
      cairo_surface_write_to_png(state.surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(state.surface);
  return written;
}

}  // namespace veltara::pages_test
