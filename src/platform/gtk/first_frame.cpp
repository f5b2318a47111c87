#include "platform/gtk/first_frame.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/callback_guard.hpp"

namespace veltara::platform::gtk {

namespace {

// How often a window in sight is looked at for its first frame: once a frame at 60 Hz.
constexpr std::chrono::milliseconds kFramePollInterval{16};

guint as_interval(std::chrono::milliseconds span) {
  return static_cast<guint>(span.count());
}

enum class Way { at_once, transparent, off_screen };

Way way_for(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (gdk_screen_is_composited(screen)) return Way::transparent;
#ifdef GDK_WINDOWING_X11
  // Without a window manager, a window stands where it is put, even outside the screen.
  if (GDK_IS_X11_SCREEN(screen) &&
      std::strcmp(gdk_x11_screen_get_window_manager_name(screen), "unknown") == 0) {
    return Way::off_screen;
  }
#endif
  return Way::at_once;
}

// Every kSampleStep-th pixel of every kSampleStep-th row is looked at.
constexpr int kSampleStep = 7;

// Whether the engine has a frame of the page to draw. The view drawn into a transparent image
// leaves it transparent until then, or, once the web process is up, fills it with the view's own
// background colour: a frame is the page's once something other than that fill shows. A page
// that is nothing but that colour is shown at the deadline, which looks the same.
// Only the rows looked at are cleared and drawn, into `image`, kept from one look to the next
// while its size stays the view's.
bool view_has_frame(WebKitWebView* view, cairo_surface_t*& image) {
  GtkWidget* widget = GTK_WIDGET(view);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  if (width <= 0 || height <= 0) return false;
  GdkRGBA fill;
  webkit_web_view_get_background_color(view, &fill);
  const auto is_fill = [&fill](uint32_t pixel) {
    // ARGB32: an opaque pixel within a step or two of the fill's colour in every channel.
    const auto near = [](uint32_t byte, double value) {
      const int difference = static_cast<int>(byte) - static_cast<int>(std::lround(value * 255.0));
      return difference >= -2 && difference <= 2;
    };
    return fill.alpha >= 1.0 && (pixel >> 24) == 0xff && near((pixel >> 16) & 0xff, fill.red) &&
           near((pixel >> 8) & 0xff, fill.green) && near(pixel & 0xff, fill.blue);
  };
  if (image && (cairo_image_surface_get_width(image) != width ||
                cairo_image_surface_get_height(image) != height)) {
    cairo_surface_destroy(std::exchange(image, nullptr));
  }
  if (!image) image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(image);
  for (int y = 0; y < height; y += kSampleStep) cairo_rectangle(cr, 0, y, width, 1);
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  bool drawn = false;
  for (int y = 0; y < height && !drawn; y += kSampleStep) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width && !drawn; x += kSampleStep) {
      drawn = (row[x] >> 24) != 0 && !is_fill(row[x]);
    }
  }
  return drawn;
}

}  // namespace

struct FirstFrame::State {
  GtkWidget* window;
  WebKitWebView* view;
  std::function<void()> painted;
  gulong load_handler = 0, map_handler = 0;
  bool committed = false;   // the current document, since the last navigation started
  bool frame_seen = false;  // the current document's first frame was reported
  // A page was asked for and its navigation has not started yet: a commit until then is the
  // previous navigation's, on its way out.
  bool asked = false;
  // A page was asked for and has no document yet: a window shown meanwhile waits for it.
  bool awaiting_document = false;
  guint show_deadline = 0;  // while a window shown meanwhile waits
  FirstFrame* owner = nullptr;
  // While out of sight: how, and where the window comes into sight.
  Way way = Way::at_once;
  bool concealed = false;
  GdkPoint place{0, 0};
  // Where a hidden window was last asked to stand: GTK moves it there only when it is shown.
  std::optional<GdkPoint> requested;
  guint deadline = 0, poll = 0;
  gint64 poll_until = 0;                  // monotonic microseconds
  cairo_surface_t* look_image = nullptr;  // while a frame is awaited

  State(GtkWidget* w, WebKitWebView* v)
      : window(GTK_WIDGET(g_object_ref(w))), view(WEBKIT_WEB_VIEW(g_object_ref(v))) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    stop_waiting();
    if (show_deadline) g_source_remove(show_deadline);
    if (load_handler) g_signal_handler_disconnect(view, load_handler);
    if (map_handler) g_signal_handler_disconnect(window, map_handler);
    g_object_unref(view);
    g_object_unref(window);
  }

  void stop_waiting() {
    if (deadline) g_source_remove(deadline);
    if (poll) g_source_remove(poll);
    deadline = poll = 0;
    forget_look_image();
  }

  void forget_look_image() {
    if (look_image) cairo_surface_destroy(std::exchange(look_image, nullptr));
  }

  // The engine shows nothing of a document before its first frame: from the commit on, the
  // first frame the view has to draw is the page's.
  // A window in sight is looked at for as long as a concealed one waits at most: a page that is
  // nothing but its background colour has no first frame to find.
  void await_frame() {
    if (poll) return;
    poll_until = g_get_monotonic_time() +
                 std::chrono::duration_cast<std::chrono::microseconds>(kFirstFrameWait).count();
    poll = g_timeout_add(as_interval(kFramePollInterval), &State::on_poll, this);
  }

  // GLib and WebKit call these from C frames: nothing may unwind through them.
  // Polls while the window is mapped (an unmapped view draws nothing); mapping starts it again.
  static gboolean on_poll(gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!state->concealed &&
        (!gtk_widget_get_mapped(state->window) || g_get_monotonic_time() > state->poll_until)) {
      state->poll = 0;
      state->forget_look_image();
      return G_SOURCE_REMOVE;
    }
    if (!guarded([state] { return view_has_frame(state->view, state->look_image); }, true)) {
      return G_SOURCE_CONTINUE;
    }
    state->poll = 0;
    state->forget_look_image();
    // Without compositing (no GPU, engine_quirks.cpp) the look itself may have taken the web
    // process's frame, which the engine then draws into the look's image alone: a window in
    // sight would keep showing what it showed before (a dead page's last frame) until the page
    // changes again. It is drawn again from that frame, and at once where the window is in sight
    // (or about to be, on a composited screen): the toolkit's own redraw waits behind every event
    // of normal priority, on a loaded machine the engine's messages, and whoever the first frame
    // is reported to (the start-up, closing the splash above the window) would uncover the
    // window's background instead of its page.
    if (state->concealed && state->way == Way::off_screen) {
      gtk_widget_queue_draw(GTK_WIDGET(state->view));  // reveal() draws it where it comes
    } else {
      guarded_void([state] { state->draw_now(); });
    }
    const bool first = !std::exchange(state->frame_seen, true);
    guarded_void([state] { state->reveal(); });
    // Last: the window, and this state with it, may be gone after it.
    if (first) {
      guarded_void([state] {
        if (state->painted) state->painted();
      });
    }
    return G_SOURCE_REMOVE;
  }

  static void on_map(GtkWidget*, gpointer data) {
    auto* state = static_cast<State*>(data);
    guarded_void([state] {
      if (state->committed && !state->frame_seen) state->await_frame();
    });
  }

  static gboolean on_deadline(gpointer data) {
    auto* state = static_cast<State*>(data);
    state->deadline = 0;
    guarded_void([state] { state->reveal(); });
    return G_SOURCE_REMOVE;
  }

  void draw_now() {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !gtk_widget_get_mapped(window)) {
      gtk_widget_queue_draw(GTK_WIDGET(view));
      return;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_invalidate_rect(gdk, nullptr, TRUE);
    gdk_window_process_updates(gdk, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(gdk_window_get_display(gdk));
  }

  void reveal() {
    if (!concealed) return;
    concealed = false;
    stop_waiting();
    if (way == Way::transparent) {
      gtk_widget_set_opacity(window, 1.0);
      return;
    }
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) {
      gtk_window_move(GTK_WINDOW(window), place.x, place.y);
      return;
    }
#ifdef GDK_WINDOWING_X11
    // Moved into place and drawn while the display serves no one else: the window system's fill
    // of its background between the move and the toolkit's draw is never seen.
    GdkDisplay* display = gdk_window_get_display(gdk);
    const bool x11 = GDK_IS_X11_DISPLAY(display);
    if (x11) gdk_x11_display_grab(display);
    gdk_window_move(gdk, place.x, place.y);
    gtk_window_move(GTK_WINDOW(window), place.x, place.y);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_invalidate_rect(gdk, nullptr, TRUE);
    gdk_window_process_updates(gdk, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (x11) {
      gdk_display_sync(display);
      gdk_x11_display_ungrab(display);
    }
#else
    gtk_window_move(GTK_WINDOW(window), place.x, place.y);
#endif
  }

  // The window asked to be shown while its page had no document comes now.
  void show_if_pending() {
    awaiting_document = false;
    if (!show_deadline) return;
    cancel_pending_show();
    owner->show();
  }

  void cancel_pending_show() {
    if (show_deadline) g_source_remove(show_deadline);
    show_deadline = 0;
  }

  static gboolean on_show_deadline(gpointer data) {
    auto* state = static_cast<State*>(data);
    state->show_deadline = 0;
    state->awaiting_document = false;
    guarded_void([state] { state->owner->show(); });
    return G_SOURCE_REMOVE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<State*>(data);
    guarded_void([&] {
      if (event == WEBKIT_LOAD_STARTED) {
        state->asked = false;
        state->committed = false;
      } else if (state->asked) {
        // The previous navigation's last steps: its document is not the page asked for.
      } else if (event == WEBKIT_LOAD_FINISHED && !state->committed) {
        // A navigation that ended without a document of its own (a failure, no content): the
        // view goes on showing the previous one.
        state->committed = true;
        if (state->concealed || gtk_widget_get_mapped(state->window)) state->await_frame();
        state->show_if_pending();
      } else if (event == WEBKIT_LOAD_COMMITTED) {
        state->committed = true;
        state->frame_seen = false;
        if (state->concealed || gtk_widget_get_mapped(state->window)) state->await_frame();
        // Last: showing may draw the window now.
        state->show_if_pending();
      }
    });
  }
};

FirstFrame::FirstFrame(GtkWidget* window, WebKitWebView* view, std::function<void()> painted)
    : state_(std::make_unique<State>(window, view)) {
  state_->painted = std::move(painted);
  state_->owner = this;
  state_->load_handler =
      g_signal_connect(view, "load-changed", G_CALLBACK(&State::on_load_changed), state_.get());
  state_->map_handler = g_signal_connect(window, "map", G_CALLBACK(&State::on_map), state_.get());
}

FirstFrame::~FirstFrame() = default;

void FirstFrame::show() {
  State& s = *state_;
  if (s.concealed || gtk_widget_get_visible(s.window)) {
    gtk_widget_show(s.window);
    return;
  }
  // The first drawing of a view that has no frame yet makes the engine wait, on this thread, for
  // its web process to draw one (up to half a second), whatever that process is busy with: on a
  // loaded machine, the loading of the very page asked for, whose own messages to this thread
  // (its navigation's steps, its scripts' calls) then wait in turn. A window shown while its page
  // has no document yet is shown once the document is there.
  if (s.awaiting_document) {
    if (!s.show_deadline) {
      s.show_deadline = g_timeout_add(as_interval(kFirstFrameWait), &State::on_show_deadline, &s);
    }
    return;
  }
  s.way = way_for(s.window);
  if (s.way == Way::at_once) {
    gtk_widget_show(s.window);
    return;
  }
  s.concealed = true;
  if (s.way == Way::transparent) {
    gtk_widget_set_opacity(s.window, 0.0);
  } else {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(s.window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(s.window), &width, &height);
    s.place = s.requested.value_or(GdkPoint{x, y});
    s.requested.reset();
    gtk_window_move(GTK_WINDOW(s.window), -width - 100, -height - 100);
    // A window shown before is mapped where its native window stands, and moved only after.
    if (GdkWindow* gdk = gtk_widget_get_window(s.window)) {
      gdk_window_move(gdk, -width - 100, -height - 100);
    }
  }
  gtk_widget_show(s.window);
  s.deadline = g_timeout_add(as_interval(kFirstFrameWait), &State::on_deadline, &s);
  if (s.committed) s.await_frame();
}

void FirstFrame::navigating() {
  State& s = *state_;
  s.asked = true;
  s.awaiting_document = true;
  s.committed = false;
  if (s.poll) g_source_remove(s.poll);
  s.poll = 0;
  s.forget_look_image();
}

void FirstFrame::hidden() {
  State& s = *state_;
  s.cancel_pending_show();
  if (!s.concealed) return;
  s.concealed = false;
  s.stop_waiting();
  if (s.way == Way::transparent) {
    gtk_widget_set_opacity(s.window, 1.0);
    return;
  }
  // Where it was to appear, for the next time it is shown.
  gtk_window_move(GTK_WINDOW(s.window), s.place.x, s.place.y);
  if (GdkWindow* gdk = gtk_widget_get_window(s.window)) gdk_window_move(gdk, s.place.x, s.place.y);
}

bool FirstFrame::showing() const {
  return state_->show_deadline != 0 || gtk_widget_get_visible(state_->window);
}

bool FirstFrame::move(int x, int y) {
  State& s = *state_;
  if (!gtk_widget_get_visible(s.window)) s.requested = GdkPoint{x, y};
  if (!s.concealed || s.way != Way::off_screen) return false;
  s.place = {x, y};
  return true;
}

std::optional<GdkPoint> FirstFrame::place() const {
  const State& s = *state_;
  if (!s.concealed || s.way != Way::off_screen) return std::nullopt;
  return s.place;
}

}  // namespace veltara::platform::gtk
