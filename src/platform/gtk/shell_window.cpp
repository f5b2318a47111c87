#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "base/try.hpp"
#include "platform/gtk/shell.hpp"

namespace veltara::platform::gtk {

namespace {

// The window paints the page's own colour until the page's first frame (the view too, see
// add_web_view).
void paint_background(GtkWindow* window, const std::string& colour) {
  GdkRGBA rgba;
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + colour + "; }";
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
  // The toolkit leaves the native window without a background of its own: from its mapping until
  // the toolkit's first draw, the screen would show whatever was beneath it. The window system
  // fills it with the page's colour instead.
  auto* colour_copy = gdk_rgba_copy(&rgba);
  g_signal_connect_data(
      window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) noexcept {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(gtk_widget_get_window(widget), static_cast<GdkRGBA*>(data));
        G_GNUC_END_IGNORE_DEPRECATIONS
      }),
      colour_copy,
      [](gpointer data, GClosure*) noexcept { gdk_rgba_free(static_cast<GdkRGBA*>(data)); },
      GConnectFlags(0));
}

// The monitor GTK itself would centre a new window on: the one under the pointer, else the
// primary one, else the first.
GdkMonitor* monitor_for_new_window(GdkDisplay* display) {
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
    }
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

}  // namespace

// --- windows ------------------------------------------------------------------------------------

Result<void> Shell::create_window_impl(const WindowSpec& desc, const std::string& uri,
                                       bool load_now) {
  if (!desc.embedded && !g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return make_error("invalid page URL: " + desc.page);
  }

  auto w = new_window(desc);
  paint_background(w->gtk_window(), desc.background);
  const bool at_once = desc.at_once && desc.visible;
  if (at_once) show_at_once(*w, desc);
  const ShellWindow* sharing = desc.web_process_of.empty() ? nullptr : find(desc.web_process_of);
  add_web_view(*w, desc.background, sharing ? sharing->view : nullptr);
  connect_window_signals(*w);

  // Only the content is shown here; the window itself appears with show().
  gtk_widget_show_all(w->box);
  // Where the window system places windows itself, it centres them as it sees fit.
  if (desc.centered && places_windows_ && !at_once) {
    center_on(*w, monitor_for_new_window(gtk_widget_get_display(w->window.get())));
  }
  // A window created hidden loads its first page once a visible window's page has painted (or
  // when it is shown, or after five seconds): its web process then doesn't compete with the page
  // the user is waiting for.
  if (load_now) {
    webkit_web_view_load_uri(w->view, uri.c_str());
  } else {
    if (deferred_timer_ == 0) {
      deferred_timer_ =
          g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kFirstFrameWait.count()),
                             &Shell::on_deferred_timeout, this, nullptr);
    }
  }
  ShellWindow* shown = desc.visible ? w.get() : nullptr;
  windows_.emplace(desc.label, std::move(w));
  if (shown) shown->first_frame->show();
  return {};
}

std::unique_ptr<ShellWindow> Shell::new_window(const WindowSpec& desc) {
  auto w = std::make_unique<ShellWindow>();
  w->shell = this;
  w->label = desc.label;
  w->window = GRef<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = w->gtk_window();
  gtk_window_set_title(window, desc.title.c_str());
  gtk_window_set_default_size(window, desc.width, desc.height);
  gtk_window_set_decorated(window, desc.decorations);
  gtk_window_set_resizable(window, desc.resizable);
  gtk_window_set_focus_on_map(window, desc.focus);
  gtk_window_set_keep_above(window, desc.keep_above);

  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  auto picture = pictures_.extract(desc.picture);
  if (desc.at_once && desc.visible && !picture.empty()) {
    // The picture lies over the page until the page's first frame (page_painted).
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_container_add(GTK_CONTAINER(overlay), w->box);
    w->picture = new_picture_widget(picture.mapped().pixels);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w->picture);
    picture_as_window_background(GTK_WIDGET(window), picture.mapped().pixels);
  } else {
    gtk_container_add(GTK_CONTAINER(window), w->box);
  }
  return w;
}

void Shell::show_at_once(ShellWindow& w, const WindowSpec& desc) {
  GtkWidget* window = w.window.get();
  if (desc.centered && places_windows_) {
    center_on(w, monitor_for_new_window(gtk_widget_get_display(window)));
  }
  gtk_widget_show_all(window);
  // Drawn now, before the engine starts: the window is on screen once the window system has
  // mapped it (a window manager maps it in its own time) and the toolkit has drawn it after that.
  struct Progress {
    bool mapped = false;
    bool drawn = false;
  } progress;
  const gulong on_map = g_signal_connect(
      window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
        static_cast<Progress*>(data)->mapped = true;
        gtk_widget_queue_draw(widget);
        return FALSE;
      }),
      &progress);
  const gulong on_draw = g_signal_connect_after(
      window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) noexcept {
        auto* p = static_cast<Progress*>(data);
        if (p->mapped) p->drawn = true;
        return FALSE;
      }),
      &progress);
  // A window manager maps the window in its own time: the start-up waits for it this long at most.
  constexpr std::chrono::microseconds kFirstDrawWait = std::chrono::milliseconds{500};
  // The pause between two looks when the main loop has nothing to do.
  constexpr std::chrono::microseconds kIdlePause{500};
  const gint64 limit = g_get_monotonic_time() + kFirstDrawWait.count();
  while (!progress.drawn && g_get_monotonic_time() < limit) {
    if (!g_main_context_iteration(nullptr, FALSE)) {
      g_usleep(static_cast<gulong>(kIdlePause.count()));
    }
  }
  g_signal_handler_disconnect(window, on_map);
  g_signal_handler_disconnect(window, on_draw);
  gdk_display_sync(gtk_widget_get_display(window));
}

void Shell::page_painted(ShellWindow& w) {
  if (w.picture) {
    // The page takes the picture's place: same size, same place.
    gtk_widget_destroy(w.picture);
    w.picture = nullptr;
  }
  // Told from the run loop: the handler may close the window.
  post_to_ui([this, label = w.label, alive = std::weak_ptr<int>(w.alive)] {
    if (!alive.expired()) notify_window(label, {WindowEventKind::first_frame});
  });
}

Result<void> Shell::keep_picture_impl(const std::string& label) {
  ShellWindow& w = window(label);
  // A view out of sight is not drawn: the engine gives its web process's time (shared with the
  // page the user waits for, at start-up) to the others.
  if (w.picture) gtk_widget_hide(GTK_WIDGET(w.view));
  return {};
}

Result<PictureInfo> Shell::read_picture_impl(const std::filesystem::path& file) {
  auto loaded = read_picture_file(file);
  if (!loaded) return failure(loaded);
  PictureInfo info = loaded->info;
  pictures_.insert_or_assign(file.string(), std::move(*loaded));
  return info;
}

Result<PictureInfo> Shell::save_picture_impl(const std::string& label,
                                             const std::filesystem::path& file,
                                             const std::string& tag) {
  return save_widget_picture(GTK_WIDGET(window(label).view), file, tag);
}

void Shell::add_web_view(ShellWindow& w, const std::string& background, WebKitWebView* related) {
  // The page's interface in its own world, and the relay in the shell's private world, both in
  // the top frame only. The command handler exists in the private world alone, so neither the
  // page's scripts nor any frame can post to it directly.
  w.content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = w.content.get();
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      bridge_world_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  WebKitUserScript* script =
      webkit_user_script_new(shell_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string message_signal =
      std::string("script-message-with-reply-received::") + kBridgeHandler;
  w.connections.push_back(connect(content, message_signal.c_str(), &Shell::on_script_message, &w));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
  // A related view runs its pages in the related view's web process (started with the first of
  // the two that loads a page), and has that view's engine; its scripts and message handlers stay
  // its own.
  w.view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", content, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine(),
                                                  "user-content-manager", content, nullptr));
  gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  ShellWindow* raw = &w;
  w.first_frame =
      std::make_unique<FirstFrame>(w.window.get(), w.view, [this, raw] { page_painted(*raw); });
  if (GdkRGBA rgba; !background.empty() && gdk_rgba_parse(&rgba, background.c_str())) {
    webkit_web_view_set_background_color(w.view, &rgba);
  }
  // Files dropped on a window must not reach the page (nor navigate to them).
  gtk_drag_dest_unset(GTK_WIDGET(w.view));
}

void Shell::connect_window_signals(ShellWindow& w) {
  GtkWindow* window = w.gtk_window();
  ShellWindow* raw = &w;
  w.connections.push_back(connect(window, "delete-event", &Shell::on_delete, raw));
  w.connections.push_back(connect(window, "destroy", &Shell::on_destroy, raw));
  w.connections.push_back(connect(window, "focus-in-event", &Shell::on_focus_in, raw));
  w.connections.push_back(connect(window, "focus-out-event", &Shell::on_focus_out, raw));
  w.connections.push_back(connect(window, "key-press-event", &Shell::on_key_press, raw));
  w.connections.push_back(connect(w.view, "button-press-event", &Shell::on_button_press, raw));
  w.connections.push_back(connect(w.view, "load-changed", &Shell::on_load_changed, raw));
  w.connections.push_back(
      connect(w.view, "web-process-terminated", &Shell::on_web_process_terminated, raw));
}

// A page's load-finished comes before its first frame, and on a busy machine well before: the
// hidden windows' pages (and their web processes) wait until this page has painted, so that the
// window the user looks at is not slowed down by the ones nobody sees yet. Two animation frames
// after load-finished, the first one is on screen.
void Shell::start_deferred_loads_after_paint(ShellWindow& w) {
  if (!has_deferred_loads()) return;
  struct Target {
    Shell* shell;
    std::weak_ptr<void> alive;
  };
  static constexpr const char* kTwoFrames =
      "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));";
  webkit_web_view_call_async_javascript_function(
      w.view, kTwoFrames, -1, nullptr, kBridgeWorld, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Target> target(static_cast<Target*>(data));
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        guarded_void([&] {
          if (!target->alive.expired()) target->shell->start_deferred_loads();
        });
      },
      new Target{this, std::weak_ptr<void>(w.alive)});
}

void Shell::load_impl(const std::string& label, const std::string& url) {
  // The engine starts a new web process when the window's has ended.
  if (ShellWindow* w = find(label)) {
    w->first_frame->navigating();
    webkit_web_view_load_uri(w->view, url.c_str());
  }
}

gboolean Shell::on_deferred_timeout(gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->deferred_timer_ = 0;
  guarded_void([shell] { shell->start_deferred_loads(); });
  return G_SOURCE_REMOVE;
}

Result<void> Shell::show_impl(const std::string& label) {
  window(label).first_frame->show();
  return {};
}

Result<void> Shell::hide_impl(const std::string& label) {
  ShellWindow& w = window(label);
  gtk_widget_hide(w.window.get());
  w.first_frame->hidden();
  return {};
}

Result<void> Shell::close_impl(const std::string& label) {
  // Destroying reaches on_destroy, which forgets the window and reports `destroyed`.
  gtk_widget_destroy(window(label).window.get());
  return {};
}

Result<void> Shell::load_url_impl(const std::string&, const std::string& url) {
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return make_error("invalid page URL: " + url);
  }
  return {};
}

Result<void> Shell::focus_impl(const std::string& label) {
  gtk_window_present(window(label).gtk_window());
  return {};
}

Result<void> Shell::minimize_impl(const std::string& label) {
  gtk_window_iconify(window(label).gtk_window());
  return {};
}

Result<void> Shell::toggle_maximize_impl(const std::string& label) {
  GtkWindow* gtk = window(label).gtk_window();
  if (gtk_window_is_maximized(gtk)) {
    gtk_window_unmaximize(gtk);
  } else {
    gtk_window_maximize(gtk);
  }
  return {};
}

Result<void> Shell::request_window_close_impl(const std::string& label) {
  // The same delete-event as the window manager's close button: on_delete decides.
  gtk_window_close(window(label).gtk_window());
  return {};
}

Result<void> Shell::start_dragging_impl(const std::string& label) {
  const ShellWindow& w = window(label);
  if (w.last_press.button == 0) return make_error("no mouse button pressed in " + label);
  gtk_window_begin_move_drag(w.gtk_window(), static_cast<int>(w.last_press.button),
                             w.last_press.x_root, w.last_press.y_root, w.last_press.time);
  return {};
}

Result<void> Shell::unminimize_impl(const std::string& label) {
  gtk_window_deiconify(window(label).gtk_window());
  return {};
}

Result<bool> Shell::is_visible_impl(const std::string& label) const {
  return window(label).first_frame->showing();
}

Result<void> Shell::set_title_impl(const std::string& label, const std::string& title) {
  gtk_window_set_title(window(label).gtk_window(), title.c_str());
  return {};
}

Result<std::string> Shell::title_impl(const std::string& label) const {
  const char* title = gtk_window_get_title(window(label).gtk_window());
  return std::string(title ? title : "");
}

Result<std::string> Shell::url_impl(const std::string& label) const {
  const char* uri = webkit_web_view_get_uri(window(label).view);
  return std::string(uri ? uri : "");
}

}  // namespace veltara::platform::gtk
