// Command bridge benchmark. A page served on http://localhost:8001 in a real window calls, one
// call after the other:
//   bridge  veltaraShell.invoke -> page relay -> message handler -> dispatcher -> reply
//   raw     window.webkit.messageHandlers.<name>.postMessage with the same message, answered by a
//           bare handler with webkit_web_view_evaluate_javascript carrying the same reply text
// for `app_version` (a short text) and for a 100 KB `read_text_file`-like text. Both ways run in
// the same page, in alternating blocks, in the same run.
//
// Per-call times are taken in this process, at the handlers: with calls made one after the other,
// the time between two successive arrivals is one whole round trip (page -> shell -> page).
//
//   bench_bridge [short calls per way] [large calls per way]     (defaults: 10000 and 1000)
// Needs a display (xvfb-run) and the port 8001.
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../bench_row.hpp"
#include "main/bridge/dispatcher.hpp"
#include "main/panels/window_kinds.hpp"
#include "platform/gtk/gtk_webshell.hpp"
#include "platform/page_script.hpp"

namespace {

using namespace veltara;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = R"(<!DOCTYPE html><html><head><title>bench</title></head><body>
<script>
let rawId = 0;
let rawPending = null;
window.rawReply = function (text) {
  const reply = JSON.parse(text);
  const settle = rawPending;
  rawPending = null;
  if (reply.ok) settle.resolve(reply.value); else settle.reject(reply.error);
};
function raw(name, args) {
  return new Promise(function (resolve, reject) {
    rawPending = { resolve, reject };
    const message =
      JSON.stringify({ id: ++rawId, name: name, args: args === undefined ? {} : args });
    window.webkit.messageHandlers.rawBench.postMessage(message);
  });
}
// Runs `count` calls one after the other; gives the total time and the length of the last value.
window.runCalls = async function (way, name, args, count) {
  const call = way === 'raw' ? raw : veltaraShell.invoke;
  let length = 0;
  const start = performance.now();
  for (let i = 0; i < count; ++i) length = (await call(name, args)).length;
  return [performance.now() - start, length];
};
</script></body></html>)";

struct Arrivals {
  bool recording = false;
  std::vector<Clock::time_point> times;
  void mark() {
    if (recording) times.push_back(Clock::now());
  }
};

// One block's round trips: the gaps between successive arrivals.
void add_gaps(const Arrivals& arrivals, std::vector<double>& out) {
  for (size_t i = 1; i < arrivals.times.size(); ++i) {
    out.push_back(
        std::chrono::duration<double, std::micro>(arrivals.times[i] - arrivals.times[i - 1])
            .count());
  }
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// Runs an async function body in the page and waits for its result (as JSON).
std::string run_js(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    std::string result;
  } state;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          s->result = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* text = jsc_value_to_json(value, 0);
          s->result = text ? text : "undefined";
          g_free(text);
          g_object_unref(value);
        }
        s->done = true;
      },
      &state);
  if (!wait_until([&] { return state.done; }, std::chrono::seconds(600))) return "error: timeout";
  return state.result;
}

// The raw way's handler: answers at once with the reply text the dispatcher gives for the same
// call, handed to the page in a script.
struct RawHandler {
  WebKitWebView* view = nullptr;
  Arrivals* arrivals = nullptr;
  const std::string* value = nullptr;  // the reply's value, as JSON
};

void on_raw_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* raw = static_cast<RawHandler*>(data);
  raw->arrivals->mark();
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  // The message's id, read as cheaply as possible: {"id":N,...
  const long id = std::strtol(text + 6, nullptr, 10);
  g_free(text);
  const std::string reply =
      R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":)" + *raw->value + "}";
  const std::string script = "window.rawReply(" + platform::js_string_literal(reply) + ");";
  webkit_web_view_evaluate_javascript(raw->view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

struct Figures {
  std::vector<double> gaps;  // microseconds
  double page_ms = 0;        // total time the page measured
  size_t calls = 0;
};

void print_row(const char* payload, const char* way, const Figures& f) {
  double sum = 0;
  for (double g : f.gaps) sum += g;
  std::printf("%-22s %-7s %8zu %10.1f %10.1f %10.1f %14.1f\n", payload, way, f.calls,
              percentile(f.gaps, 0.50), percentile(f.gaps, 0.99),
              f.gaps.empty() ? 0.0 : sum / static_cast<double>(f.gaps.size()),
              f.calls ? f.page_ms * 1000 / static_cast<double>(f.calls) : 0);
}

// Texts shaped like a file's content: lines, quotes, a backslash, accents.
std::string file_text(size_t size) {
  std::string text;
  while (true) {
    const std::string line = "Echantillon " + std::to_string(text.size()) +
                             " : \"rapport isotopique\" d18O = -7.2 \\ ratio \xC3\xA9lev\xC3\xA9\n";
    if (text.size() + line.size() > size) break;
    text += line;
  }
  text.resize(size, '.');
  return text;
}

struct Load {
  const char* payload;
  const char* name;
  const char* args;
  const std::string* value_json;
  int calls;
  size_t expected_length;
};

// The page and both ways to call from it.
struct Ways {
  WebKitWebView* view = nullptr;
  RawHandler* raw = nullptr;
  Arrivals* raw_arrivals = nullptr;
  Arrivals* bridge_arrivals = nullptr;
};

std::string run_calls_script(const char* way, const Load& load, int count) {
  return std::string("return await runCalls('") + way + "', '" + load.name + "', " + load.args +
         ", " + std::to_string(count) + ");";
}

// Runs `load` both ways in alternating blocks, after a warm-up. False when a call fails.
bool measure(const Ways& ways, const Load& load, Figures& raw_figures, Figures& bridge_figures) {
  ways.raw->value = load.value_json;
  const int blocks = 10;
  const int per_block = load.calls / blocks;
  for (const char* way : {"raw", "bridge"}) {
    run_js(ways.view, run_calls_script(way, load, std::max(per_block / 5, 2)));
  }
  for (int block = 0; block < blocks; ++block) {
    for (const char* way : {"raw", "bridge"}) {
      const bool is_raw = std::string(way) == "raw";
      Arrivals& arrivals = is_raw ? *ways.raw_arrivals : *ways.bridge_arrivals;
      Figures& figures = is_raw ? raw_figures : bridge_figures;
      arrivals.times.clear();
      arrivals.recording = true;
      const std::string result = run_js(ways.view, run_calls_script(way, load, per_block));
      arrivals.recording = false;
      double page_ms = 0;
      size_t length = 0;
      if (std::sscanf(result.c_str(), "[%lf,%zu]", &page_ms, &length) != 2 ||
          (load.expected_length && length != load.expected_length)) {
        std::fprintf(stderr, "bench_bridge: %s %s failed: %s\n", way, load.name, result.c_str());
        return false;
      }
      add_gaps(arrivals, figures.gaps);
      figures.page_ms += page_ms;
      figures.calls += static_cast<size_t>(per_block);
    }
  }
  return true;
}

// Prints one load's figures and rows; gives its p50 ratio.
double report(const Load& load, const Figures& raw_figures, const Figures& bridge_figures) {
  print_row(load.payload, "raw", raw_figures);
  print_row(load.payload, "bridge", bridge_figures);
  const double ratio50 = percentile(bridge_figures.gaps, 0.50) / percentile(raw_figures.gaps, 0.50);
  const double ratio99 = percentile(bridge_figures.gaps, 0.99) / percentile(raw_figures.gaps, 0.99);
  std::printf("%-22s ratio bridge/raw: p50 %.2fx, p99 %.2fx\n\n", load.payload, ratio50, ratio99);
  const double p50_target = std::string(load.name) == "app_version" ? 1.25 : 1.20;
  const std::string payload = load.payload;
  bench::row("bridge: " + payload + " p50",
             bench::format("%.0f us", percentile(bridge_figures.gaps, 0.50)),
             bench::format("%.0f us raw round trip", percentile(raw_figures.gaps, 0.50)), ratio50,
             bench::format("<= %.2fx", p50_target), bench::verdict(ratio50 <= p50_target));
  bench::row("bridge: " + payload + " p99",
             bench::format("%.0f us", percentile(bridge_figures.gaps, 0.99)),
             bench::format("%.0f us raw round trip", percentile(raw_figures.gaps, 0.99)), ratio99,
             "<= 1.50x", bench::verdict(ratio99 <= 1.50));
  return ratio50;
}

// What the two commands answer.
struct Texts {
  std::string version = "2.0.0";
  std::string large = file_text(size_t{100} * 1024);
  std::string huge = file_text(size_t{1024} * 1024);
};

// Measures and reports every load in the loaded page. False when a call failed.
bool run_loads(const Ways& ways, const Texts& texts, int short_calls, int large_calls,
               const std::string& page) {
  const std::string version_json = Json(texts.version).dump();
  const std::string large_json = Json(texts.large).dump();
  const std::string huge_json = Json(texts.huge).dump();
  const Load loads[] = {
      {"app_version", "app_version", "{}", &version_json, short_calls, texts.version.size()},
      {"read_text_file 100 KB", "read_text_file", "{path: '/tmp/rapport.txt'}", &large_json,
       large_calls, 0},
      {"read_text_file 1 MB", "read_text_file", "{path: '/tmp/gros.txt'}", &huge_json,
       std::max(large_calls / 5, 20), 0},
  };

  std::printf("Command bridge round trips, calls made one after the other from a page on %s\n",
              page.c_str());
  std::printf(
      "(per call: time between successive arrivals at the handler; ways alternate in "
      "blocks)\n\n");
  std::printf("%-22s %-7s %8s %10s %10s %10s %14s\n", "payload", "way", "calls", "p50 us", "p99 us",
              "mean us", "page mean us");
  bool target_met = false;
  for (const Load& load : loads) {
    Figures bridge_figures;
    Figures raw_figures;
    if (!measure(ways, load, raw_figures, bridge_figures)) return false;
    const double ratio50 = report(load, raw_figures, bridge_figures);
    if (std::string(load.name) == "app_version") target_met = ratio50 <= 1.25;
  }
  std::printf("target, app_version p50 <= 1.25x raw: %s\n", target_met ? "met" : "not met");
  return true;
}

// The two commands, answered at once with the same texts every time.
std::vector<bridge::Command> commands(const Texts& texts) {
  return {
      {"app_version",
       bridge::Run::sync,
       {},
       [&](const bridge::Args&, const bridge::Caller&) -> Result<Json> {
         return Json(texts.version);
       }},
      {"read_text_file",
       bridge::Run::sync,
       {{"path", bridge::ArgType::text}},
       [&](const bridge::Args& args, const bridge::Caller&) -> Result<Json> {
         return Json(args.text("path") == "/tmp/gros.txt" ? texts.huge : texts.large);
       }},
  };
}

// Runs every load against the page of the server on port 8001. The exit status.
int run(int short_calls, int large_calls) {
  const Texts texts;

  platform::gtk::GtkWebShellOptions options;
  options.ephemeral = true;
  auto created = platform::gtk::GtkWebShell::create(options);
  if (!created) {
    std::fprintf(stderr, "bench_bridge: %s\n", created.error().c_str());
    return 1;
  }
  auto shell = std::move(*created);

  Arrivals bridge_arrivals;
  Arrivals raw_arrivals;
  bridge::Dispatcher dispatcher(
      commands(texts), panels::access_rule(), [](const std::function<void()>& work) { work(); },
      [&](std::function<void()> fn) { shell->post(std::move(fn)); });
  shell->set_message_handler(
      [&](const platform::ScriptMessage& message, const std::function<void(std::string)>& respond) {
        bridge_arrivals.mark();
        dispatcher.handle({message.window_label, message.origin, message.top_frame}, message.body,
                          respond);
      });

  platform::WindowSpec desc;
  desc.label = "main";
  desc.embedded = false;
  desc.page = "http://localhost:8001/bench.html";
  desc.title = "bench";
  if (!shell->create_window(desc)) return 1;
  WebKitWebView* view = shell->native_web_view("main");

  // The bare handler lives in the page's own world of the same window.
  RawHandler raw{view, &raw_arrivals, nullptr};
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-received::rawBench", G_CALLBACK(on_raw_message), &raw);
  webkit_user_content_manager_register_script_message_handler(content, "rawBench");

  if (!wait_until(
          [&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); },
          std::chrono::seconds(60))) {
    std::fprintf(stderr, "bench_bridge: the page did not load\n");
    return 1;
  }

  const Ways ways{view, &raw, &raw_arrivals, &bridge_arrivals};
  return run_loads(ways, texts, short_calls, large_calls, desc.page) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int short_calls = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int large_calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (short_calls < 20 || large_calls < 20) {
    std::fprintf(stderr, "usage: bench_bridge [short calls per way] [large calls per way]\n");
    return 2;
  }
  try {
    // The page, from the backend's address.
    httplib::Server server;
    server.Get("/bench.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPage, "text/html; charset=utf-8");
    });
    // Exclusive: the library's default (SO_REUSEPORT) would share the port with a running server.
    server.set_socket_options([](int socket) {
      int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!server.bind_to_port("127.0.0.1", 8001)) {
      std::fprintf(stderr, "bench_bridge: port 8001 is in use\n");
      return 1;
    }
    std::thread serving([&] { server.listen_after_bind(); });
    const int status = run(short_calls, large_calls);
    server.stop();
    serving.join();
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_bridge: %s\n", e.what());
    return 1;
  }
}
