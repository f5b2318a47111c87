#pragma once

// A real GTK web-view shell with a small embedded page set, and helpers that wait on the main
// loop for a condition (with a deadline, never a fixed pause).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gtk_webshell.hpp"

namespace veltara::platform::gtk::testing {

constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'";

// Iterates the default main context until `done` holds or the deadline passes.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  // A short repeating timer keeps the blocking iteration from sleeping past the deadline.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// Runs an async function body in the page (a returned promise is awaited) and gives its result:
// strings as they are, anything else as JSON; "error: ..." when the script failed. `world` names
// a script world other than the page's own.
inline std::string run_js(WebKitWebView* view, const std::string& body,
                          const char* world = nullptr) {
  struct State {
    bool done = false;
    std::string result;
  } state;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          s->result = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* text =
              jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
          s->result = text ? text : "undefined";
          g_free(text);
          g_object_unref(value);
        }
        s->done = true;
      },
      &state);
  if (!wait_until([&] { return state.done; })) return "error: timed out";
  return state.result;
}

// Sets *finalized when the object is finalised (weak pointers would already clear at dispose,
// while a leaked reference keeps an object alive past it).
inline void watch_finalize(gpointer object, bool* finalized) {
  *finalized = false;
  g_object_set_data_full(G_OBJECT(object), "veltara-test-finalized", finalized,
                         [](gpointer flag) { *static_cast<bool*>(flag) = true; });
}

inline bool page_loaded(WebKitWebView* view) {
  return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view);
}

// Depth-first search of a widget tree.
inline GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  GtkWidget* found = nullptr;
  if (GTK_IS_MENU_ITEM(root)) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(root))) {
      found = find_widget(submenu, match);
    }
  }
  if (!found && GTK_IS_CONTAINER(root)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* l = children; l && !found; l = l->next) {
      found = find_widget(GTK_WIDGET(l->data), match);
    }
    g_list_free(children);
  }
  return found;
}

inline GtkWidget* find_menu_item(GtkWidget* root, const std::string& label) {
  return find_widget(root, [&](GtkWidget* w) {
    if (!GTK_IS_MENU_ITEM(w)) return false;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    return text && label == text;
  });
}

inline int count_widgets(GtkWidget* root, GType type) {
  int count = 0;
  find_widget(root, [&](GtkWidget* w) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) ++count;
    return false;
  });
  return count;
}

struct RecordedWindowEvent {
  std::string label;
  WindowEventKind kind;
  bool focused;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GtkWebShellOptions options;
    options.ephemeral = true;
    auto created = GtkWebShell::create(options);
    ASSERT_TRUE(created.ok()) << created.error();
    shell = std::move(created.value());
    shell->set_asset_handler([this](const std::string& path) {
      requested_paths.push_back(path);
      auto it = pages.find(path);
      if (it == pages.end()) return AssetResponse{404, "text/plain", "missing", {}};
      return AssetResponse{200, "text/html", it->second, {{"Content-Security-Policy", policy}}};
    });
    shell->set_window_event_handler([this](const std::string& label, const WindowEvent& e) {
      window_events.push_back({label, e.kind, e.focused});
      return cancel_close;
    });
  }

  void TearDown() override { shell.reset(); }

  WindowSpec desc(const std::string& label, bool visible = true) {
    WindowSpec s;
    s.label = label;
    s.page = "index.html";
    s.title = "Titre " + label;
    s.width = 500;
    s.height = 400;
    s.visible = visible;
    return s;
  }

  WebKitWebView* view(const std::string& label) { return shell->native_web_view(label); }

  bool wait_loaded(const std::string& label) {
    return wait_until([&] { return page_loaded(view(label)); });
  }

  bool saw(const std::string& label, WindowEventKind kind) const {
    for (const auto& e : window_events) {
      if (e.label == label && e.kind == kind) return true;
    }
    return false;
  }

  std::unique_ptr<GtkWebShell> shell;
  std::map<std::string, std::string> pages{
      {"/index.html",
       "<!DOCTYPE html><html><head><title>start</title></head><body><p>Texte de page</p>"
       "<script>window.received = [];"
       "veltaraShell.listen('greet', p => { received.push(p); document.title = "
       "'got:' + JSON.stringify(p); });</script></body></html>"}};
  std::string policy = kPagePolicy;
  std::vector<std::string> requested_paths;
  std::vector<RecordedWindowEvent> window_events;
  bool cancel_close = false;
};

}  // namespace veltara::platform::gtk::testing
