#pragma once

// The GTK web-view shell's own declarations, shared by its source files (shell_*.cpp). Nothing
// outside this folder includes it: the public face is gtk_webshell.hpp.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/callback_guard.hpp"
#include "platform/gtk/bridge_world.hpp"
#include "platform/gtk/first_frame.hpp"
#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/gtk_webshell.hpp"
#include "platform/gtk/page_picture.hpp"
#include "platform/gtk/rendered_menu.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/web_sandbox.hpp"
#include "platform/page_script.hpp"
#include "platform/page_state.hpp"
#include "platform/ui_thread.hpp"

namespace veltara::platform::gtk {

inline constexpr const char* kScheme = "veltara";
inline constexpr const char* kSchemeHost = "app";

// Runs fn on the UI thread (the default main context), later. Thread-safe.
void post_to_ui(std::function<void()> fn);

class Shell;

// One window: a GtkWindow holding a vertical box with an optional menu bar above the web view.
// Members are destroyed in reverse order: the menu and the signal handlers go before the window
// reference is dropped.
struct ShellWindow {
  ShellWindow() = default;
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;
  ~ShellWindow() {
    if (content) {
      webkit_user_content_manager_unregister_script_message_handler_in_world(
          content.get(), kBridgeHandler, kBridgeWorld);
    }
  }

  Shell* shell = nullptr;
  std::string label;
  GRef<GtkWidget> window;
  GtkWidget* box = nullptr;
  WebKitWebView* view = nullptr;
  // A picture of the page drawn over it until the page's first frame (WindowSpec::picture).
  GtkWidget* picture = nullptr;
  // Shows the window when its page has a frame to show.
  std::unique_ptr<FirstFrame> first_frame;
  GRef<WebKitUserContentManager> content;  // this window's own: its messages name the window
  GtkWidget* menubar = nullptr;
  GRef<GtkAccelGroup> accel;
  // Replies owed to this window's pages check this to know whether the window still exists.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  // Replaced when the window's web process ends: replies owed to the documents it ran are
  // dropped instead of sent.
  std::shared_ptr<int> process_alive = std::make_shared<int>(0);
  // The last key handed to the page: WebKit dispatches it again when the page left it unhandled.
  struct Key {
    guint32 time = 0;
    guint keyval = 0;
    guint16 code = 0;
    guint state = 0;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> key_for_page;
  // The page's last press of a mouse button, where a move by the mouse starts from.
  struct Press {
    guint button = 0;
    int x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
  std::vector<SignalConnection> connections;
  std::unique_ptr<RenderedMenu> menu;

  GtkWindow* gtk_window() const { return GTK_WINDOW(window.get()); }
};

// The asset scheme's callback data. The web context may outlive the shell by a little (web
// views are finalised late), so the shell detaches itself here before it goes.
struct SchemeTarget {
  Shell* shell;
};

class Shell final : public GtkWebShell {
 public:
  // `trial`: the sandbox's trial, started before the toolkit; the engine waits for its outcome.
  Shell(const GtkWebShellOptions& options, std::unique_ptr<WebSandboxTrial> trial);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // --- GTK specifics ---
  GtkWindow* native_window(const std::string& label) const override {
    check_ui_thread();
    const ShellWindow* w = find(label);
    return w ? w->gtk_window() : nullptr;
  }
  WebKitWebView* native_web_view(const std::string& label) const override {
    check_ui_thread();
    const ShellWindow* w = find(label);
    return w ? w->view : nullptr;
  }
  GtkMenu* native_tray_menu() const override {
    check_ui_thread();
    return tray_.menu();
  }
  std::string window_system() const override;
  void sync_display() override;
  void set_tray_icon(const std::string& icon) override {
    check_ui_thread();
    tray_.set_icon(icon);
  }
  const std::string& sandbox_off() override {
    engine();
    return sandbox_off_;
  }

 protected:
  // --- WebShell's toolkit side: called by its front on the UI thread, for a known window, with
  // checked arguments ---
  Result<void> create_window_impl(const WindowSpec& desc, const std::string& url,
                                  bool load_now) override;
  bool has_window_impl(const std::string& label) const override {
    return windows_.count(label) != 0;
  }
  std::vector<std::string> window_labels_impl() const override;
  Result<void> show_impl(const std::string& label) override;
  Result<void> hide_impl(const std::string& label) override;
  Result<void> close_impl(const std::string& label) override;
  Result<void> load_url_impl(const std::string& label, const std::string& url) override;
  void load_impl(const std::string& label, const std::string& url) override;
  Result<void> focus_impl(const std::string& label) override;
  Result<void> minimize_impl(const std::string& label) override;
  Result<void> unminimize_impl(const std::string& label) override;
  Result<void> toggle_maximize_impl(const std::string& label) override;
  Result<void> request_window_close_impl(const std::string& label) override;
  Result<void> start_dragging_impl(const std::string& label) override;
  Result<bool> is_visible_impl(const std::string& label) const override;
  Result<void> set_title_impl(const std::string& label, const std::string& title) override;
  Result<std::string> title_impl(const std::string& label) const override;
  Result<std::string> url_impl(const std::string& label) const override;

  bool places_windows_impl() const override { return places_windows_; }
  Result<Size> inner_size_impl(const std::string& label) const override;
  Result<Size> outer_size_impl(const std::string& label) const override;
  Result<Position> outer_position_impl(const std::string& label) const override;
  Result<void> set_inner_size_impl(const std::string& label, uint32_t w, uint32_t h) override;
  Result<void> set_inner_size_physical_impl(const std::string& label, uint32_t w,
                                            uint32_t h) override;
  Result<void> set_position_impl(const std::string& label, int32_t x, int32_t y) override;
  Result<void> center_impl(const std::string& label) override;
  Result<std::optional<Monitor>> current_monitor_impl(const std::string& label) const override;
  std::optional<Monitor> primary_monitor_impl() const override;
  std::vector<Monitor> monitors_impl() const override;
  Result<void> set_zoom_impl(const std::string& label, double factor) override;

  Result<PictureInfo> read_picture_impl(const std::filesystem::path& file) override;
  Result<void> keep_picture_impl(const std::string& label) override;
  Result<PictureInfo> save_picture_impl(const std::string& label, const std::filesystem::path& file,
                                        const std::string& tag) override;

  Result<void> eval_impl(const std::string& label, const std::string& script) override;
  Result<void> deliver_event_impl(const std::string& label, const std::string& event,
                                  const std::string& payload_json) override;

  Result<void> set_menu_impl(const std::string& label, const MenuModel& menu) override;
  Result<void> set_menu_item_label_impl(const std::string& label, const std::string& item_id,
                                        const std::string& text) override;
  Result<void> set_menu_item_checked_impl(const std::string& label, const std::string& item_id,
                                          bool checked) override;
  bool set_tray_impl(const std::string& tooltip, const MenuModel& menu) override;
  bool tray_available_impl() const override { return Tray::host_available(); }

  int run_impl() override;
  void exit_impl(int status) override;
  void watch_termination_impl(bool watch) override;
  void post_impl(std::function<void()> fn) override;

 private:
  ShellWindow* find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // A window the front has checked: it exists.
  ShellWindow& window(const std::string& label) const { return *windows_.at(label); }
  bool notify_window(const std::string& label, const WindowEvent& event) {
    auto handler = window_event_handler();  // the handler may replace itself
    if (!handler) return false;
    return guarded([&] { return handler(label, event); }, false);
  }
  // create_window's steps: the toolkit window, its web view, its signals.
  std::unique_ptr<ShellWindow> new_window(const WindowSpec& desc);
  // A window shown at its creation: mapped and drawn (its picture, else its background) before
  // its web view exists.
  void show_at_once(ShellWindow& w, const WindowSpec& desc);
  // The first frame of the window's current document is on screen.
  void page_painted(ShellWindow& w);
  void add_web_view(ShellWindow& w, const std::string& background, WebKitWebView* related);
  void connect_window_signals(ShellWindow& w);
  int scale_of(const ShellWindow& w) const { return gtk_widget_get_scale_factor(w.window.get()); }
  GdkMonitor* gdk_monitor_of(const ShellWindow& w) const;
  void center_on(ShellWindow& w, GdkMonitor* monitor);
  void serve_asset(WebKitURISchemeRequest* request);
  void receive_message(ShellWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  // Height of the menu bar above the page, 0 without one.
  static int menubar_height(const ShellWindow& w);
  static void keep_page_area(ShellWindow& w, int menubar_before);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data);
  void page_load_changed(ShellWindow& w, WebKitLoadEvent event);
  static gboolean on_deferred_timeout(gpointer self);
  void start_deferred_loads_after_paint(ShellWindow& w);
  guint deferred_timer_ = 0;
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static gboolean on_termination_signal(gpointer data);

  // The browser engine's context, made on first use: the sandbox's trial outcome, the engine's
  // folders, the embedded pages' scheme.
  WebKitWebContext* engine();

  std::thread::id ui_thread_ = std::this_thread::get_id();
  GtkWebShellOptions options_;
  std::unique_ptr<WebSandboxTrial> trial_;
  std::string sandbox_off_;
  GRef<WebKitWebContext> context_;
  SchemeTarget* scheme_target_ = nullptr;  // owned by the web context
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  // Pictures read by read_picture, by file, until a window created with one takes it.
  std::map<std::string, LoadedPicture> pictures_;
  std::vector<guint> signal_sources_;

  Tray tray_;
  // False on a Wayland display: the compositor alone places windows.
  bool places_windows_ = true;
  GMainLoop* loop_ = nullptr;
  bool exit_requested_ = false;
  int exit_status_ = 0;
};

}  // namespace veltara::platform::gtk
