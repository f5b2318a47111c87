#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/menu_model.hpp"
#include "platform/ui_thread.hpp"

namespace veltara::platform {

struct WindowSpec {
  std::string label;
  // An embedded page ("index.html", served by the asset handler) or an absolute http(s) URL.
  std::string page;
  bool embedded = true;
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool centered = true;
  bool focus = true;
  // "#rrggbb", the page's own background: painted from the window's first frame until the page
  // paints, instead of the engine's default. Empty: the default.
  std::string background{};
  // Shown at once, before its page can paint: the window comes into sight at its creation with
  // `picture` (a file read with WebShell::read_picture), or without one in its background colour,
  // drawn by the toolkit until the page's first frame. Otherwise a visible window comes into sight
  // with its page's first frame where the window system allows it.
  bool at_once = false;
  std::string picture{};
  // Kept above the application's other windows while it is open.
  bool keep_above = false;
  // The label of an existing window whose engine process runs this window's pages too: no
  // process of its own to start, which on a slow machine costs as much as the page itself. A
  // process that ends takes the pages of both windows with it. Empty: a process of its own.
  std::string web_process_of{};
};

// A native picture of a window's page, kept in a file (see WebShell::save_picture).
struct PictureInfo {
  uint32_t width = 0, height = 0;  // physical pixels
  // The text stored with the picture by whoever saved it.
  std::string tag;
};

struct Monitor {
  std::string name;
  int32_t x = 0, y = 0;            // physical pixels
  uint32_t width = 0, height = 0;  // physical pixels
  double scale = 1.0;
};

struct Size {
  uint32_t width = 0, height = 0;
};

struct Position {
  int32_t x = 0, y = 0;
};

// first_frame: the window's page, committed since it last started loading, has its first frame on
// screen (the window is in sight and shows it).
enum class WindowEventKind {
  close_requested,
  destroyed,
  focus_changed,
  web_process_ended,
  first_frame
};

// Why the engine process that ran a window's page ended.
enum class WebProcessEnd {
  crashed,       // it crashed, or was killed (an out-of-memory kill, kill -9)
  memory_limit,  // the engine ended it for using more memory than it allows
  ended,         // ended on request (by the system or the application)
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::close_requested;
  bool focused = false;  // focus_changed only
  // web_process_ended only: why, and the URL of the document the window had committed ("" when
  // it had none). The window stays, without a page, until something is loaded in it.
  WebProcessEnd reason = WebProcessEnd::crashed;
  std::string page_url{};
};

enum class TrayEventKind { left_click, double_click, right_click, menu_item };

struct TrayEvent {
  TrayEventKind kind;
  std::string item_id;  // menu_item only
};

// A response of the embedded page server.
struct AssetResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The origin of the embedded pages, served by the asset handler.
inline constexpr const char* kEmbeddedOrigin = "veltara://app";

// A command call posted by a page.
struct ScriptMessage {
  std::string window_label;
  // Scheme, host and port of the window's committed top-level document
  // ("http://localhost:8001"); empty while unknown or while the window navigates elsewhere.
  std::string origin;
  bool top_frame = true;
  std::string body;
  // False when the document check refused the sending document (see set_document_check).
  bool admitted = true;
  // The committed top-level document's URL; empty whenever `origin` is.
  std::string url{};
};

// The error of set_position, center and outer_position where the window system alone places
// windows (see WebShell::places_windows).
inline constexpr const char* kNoWindowPlacement =
    "the window system places windows itself and does not tell where they stand";

class PageStates;

// The desktop web-view shell: windows with an embedded browser, addressed by label.
//
// Every method except post() must be called on the UI thread. Other threads hand work to the UI
// thread with post(). Handlers are called on the UI thread.
//
// The public methods are the shell's front, the same for every toolkit: each checks its caller's
// thread, the window's label and its arguments, and applies the rules of the windows' pages
// (PageStates: committed documents, events and scripts waiting for a page, hidden windows' first
// loads) before it hands over to the toolkit layer's *_impl method below, which is called only
// with a known window and checked arguments, and only talks to its toolkit.
class WebShell {
 public:
  virtual ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // --- handlers, set before run() -------------------------------------------------------------
  // Returns true to cancel the default action (only meaningful for close_requested).
  using WindowEventHandler = std::function<bool(const std::string& label, const WindowEvent&)>;
  using MenuHandler = std::function<void(const std::string& window_label, const std::string& id)>;
  using TrayHandler = std::function<void(const TrayEvent&)>;
  using AssetHandler = std::function<AssetResponse(const std::string& path)>;
  // Answers a page's call; `respond` hands one reply (JSON text) back to the page that sent it and
  // may be called later, on the UI thread.
  using MessageHandler = std::function<void(const ScriptMessage& message,
                                            std::function<void(std::string reply_json)> respond)>;
  // Decides whether a window's page may receive events, from the window's label and the
  // committed origin of its page (never empty when asked).
  using EventFilter = std::function<bool(const std::string& label, const std::string& origin)>;
  // Judges a window's top-level document once, when its load commits, before the document can
  // call commands or receive events; from the window's label and the document's origin (never
  // empty when asked). A refused document receives no events and no menu scripts, and its calls
  // reach the message handler marked as not admitted.
  using DocumentCheck = std::function<bool(const std::string& label, const std::string& origin)>;

  void set_window_event_handler(WindowEventHandler handler);
  void set_menu_handler(MenuHandler handler);
  void set_tray_handler(TrayHandler handler);
  // Serves the embedded pages; receives the request's path ("/index.html"), still encoded.
  void set_asset_handler(AssetHandler handler);
  // Receives the command calls of every window's top-level page. Calls from frames inside a
  // page never reach it.
  void set_message_handler(MessageHandler handler);
  // Without a filter, events reach the embedded pages only.
  void set_event_filter(EventFilter filter);
  // Without a check, every document is admitted.
  void set_document_check(DocumentCheck check);

  // --- windows --------------------------------------------------------------------------------
  // Refuses an empty label, a label already taken and a size that is not positive. A window
  // created hidden does not load its first page at once: it waits until the window is shown,
  // until another page has painted, or for a while, whichever comes first (the toolkit layer
  // decides when).
  Result<void> create_window(const WindowSpec& desc);
  bool has_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  Result<void> show(const std::string& label);
  Result<void> hide(const std::string& label);
  Result<void> close(const std::string& label);
  // Loads an absolute URL (an embedded page's is embedded_page_url(page)) as the window's new
  // top-level document; after the window's web process ended, in a new one.
  Result<void> load_url(const std::string& label, const std::string& url);
  Result<void> focus(const std::string& label);
  Result<void> minimize(const std::string& label);
  Result<void> unminimize(const std::string& label);
  // Maximises the window, or gives it back its size when it is maximised.
  Result<void> toggle_maximize(const std::string& label);
  // Asks the window to close as the window manager's close button does: the window-event handler
  // sees close_requested first and may keep the window open.
  Result<void> request_window_close(const std::string& label);
  // Starts a move of the window by the mouse, from the page's last button press.
  Result<void> start_dragging(const std::string& label);
  Result<bool> is_visible(const std::string& label) const;
  Result<void> set_title(const std::string& label, const std::string& title);
  Result<std::string> title(const std::string& label) const;
  // The URL of the page the window currently shows.
  Result<std::string> url(const std::string& label) const;
  // Scheme, host and port of the window's committed top-level document ("http://localhost:8001",
  // kEmbeddedOrigin); empty while it is unknown or while the window navigates to another
  // document.
  Result<std::string> committed_origin(const std::string& label) const;

  // Whether the window system lets the application place its windows and read where they
  // stand. When it does not (a Wayland compositor places every window itself and tells a client
  // nothing of its position), set_position and center fail, outer_position fails, and sizes,
  // monitors and zoom still work.
  bool places_windows() const;

  // Geometry. Physical = logical x the monitor's scale factor.
  Result<Size> inner_size(const std::string& label) const;          // physical
  Result<Size> outer_size(const std::string& label) const;          // physical
  Result<Position> outer_position(const std::string& label) const;  // physical
  // Refuses a size that is zero or beyond what a toolkit takes.
  Result<void> set_inner_size(const std::string& label, uint32_t w, uint32_t h);  // logical
  // Divided by the window's scale factor (rounded, at least 1) on toolkits that size in logical
  // pixels.
  Result<void> set_inner_size_physical(const std::string& label, uint32_t w, uint32_t h);
  Result<void> set_position(const std::string& label, int32_t x, int32_t y);  // physical
  Result<void> center(const std::string& label);
  Result<std::optional<Monitor>> current_monitor(const std::string& label) const;
  std::optional<Monitor> primary_monitor() const;
  std::vector<Monitor> monitors() const;
  // Refuses a factor that is not a finite positive number.
  Result<void> set_zoom(const std::string& label, double factor);

  // --- native pictures of pages -----------------------------------------------------------------
  // Reads a picture file written by save_picture, for a window to show (WindowSpec::picture):
  // its size and tag. Fails on anything else: a file that is damaged or of another format, a link,
  // a file of another user or one that others may write.
  Result<PictureInfo> read_picture(const std::filesystem::path& file);
  // Writes a picture of the window's page as it is drawn now, at the window's scale, with the tag,
  // to the file: through a temporary file and a rename, readable by the user alone, in a folder
  // that is created for the user alone when missing and refused when another user owns it.
  Result<PictureInfo> save_picture(const std::string& label, const std::filesystem::path& file,
                                   const std::string& tag);
  // A window still showing its picture (WindowSpec::picture) keeps it until it closes: its page
  // is no longer drawn, and no longer takes the engine's time to be drawn; it still loads and
  // gets its events. Nothing changes once the page has taken the picture's place.
  Result<void> keep_picture(const std::string& label);

  // Runs a script in the window's top page. Success means the script was handed to the page.
  // While the page loads, or has yet to load, the script waits and runs once it has loaded: run
  // at once, it would reach the document on its way out, or none.
  Result<void> eval(const std::string& label, const std::string& script);
  // Runs a script in the window's top page only when that page may receive events (the document
  // check admitted it and the event filter accepts its origin); fails, and runs nothing, when it
  // may not, or while the window navigates to another document.
  Result<void> eval_in_trusted_page(const std::string& label, const std::string& script);
  // Sends a named event with a JSON payload to the listeners of one window's page. Fails, and
  // sends nothing, when the page may not receive events (see eval_in_trusted_page). Sent while the
  // page loads, the event waits, and is judged when the page has loaded.
  Result<void> emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json);

  // --- menus and tray -------------------------------------------------------------------------
  // Puts a menu bar above the window's page (replacing any previous one).
  Result<void> set_menu(const std::string& label, const MenuModel& menu);
  Result<void> set_menu_item_label(const std::string& label, const std::string& item_id,
                                   const std::string& text);
  // Checks or unchecks every checkable item of the window's menu bar with this id, without
  // reporting a pick; fails when no checkable item has it.
  Result<void> set_menu_item_checked(const std::string& label, const std::string& item_id,
                                     bool checked);
  // Shows the tray icon with its menu; returns false when no tray host is available.
  bool set_tray(const std::string& tooltip, const MenuModel& menu);
  bool tray_available() const;

  // --- run loop -------------------------------------------------------------------------------
  // Runs until exit() is requested; returns the exit status.
  int run();
  void exit(int status);
  // Called on the UI thread when the process is asked to terminate (SIGINT, SIGTERM, SIGHUP).
  void set_termination_handler(std::function<void()> handler);

  // Thread-safe: runs fn on the UI thread, later.
  void post(std::function<void()> fn);

 protected:
  // The calling thread becomes the UI thread.
  WebShell();

  // --- for the toolkit layer ------------------------------------------------------------------
  // Reports a call off the UI thread through off_ui_thread (the caller's name, given by GCC's and
  // Clang's __builtin_FUNCTION, names it).
  void check_ui_thread(const char* operation = __builtin_FUNCTION()) const;
  // A window operation off the UI thread would corrupt the toolkit's state silently: by default,
  // it is reported and the process aborts, in release builds too.
  virtual void off_ui_thread(const char* operation) const;

  const WindowEventHandler& window_event_handler() const { return window_handler_; }
  const MenuHandler& menu_handler() const { return menu_handler_; }
  const TrayHandler& tray_handler() const { return tray_handler_; }
  const AssetHandler& asset_handler() const { return asset_handler_; }
  const MessageHandler& message_handler() const { return message_handler_; }
  const std::function<void()>& termination_handler() const { return termination_handler_; }
  // Tearing the shell down is not an event of the application: its handlers go first.
  void drop_handlers();

  // The engine's load events of a window's top frame, and the end of its page's web process
  // (see PageStates). page_load_committed returns the token the new document's calls carry;
  // page_load_finished hands over the events and runs the scripts that waited for the page;
  // page_process_ended returns the URL the document had committed.
  void page_load_started(const std::string& label);
  std::string page_load_committed(const std::string& label, std::string origin, std::string url);
  void page_load_finished(const std::string& label);
  std::string page_process_ended(const std::string& label);
  // The window is gone (closed, destroyed by the window system).
  void window_gone(const std::string& label);
  // A call from a window's page, with the token it carries: the message gets the committed
  // document's origin, URL and verdict when the token is that document's.
  void stamp_message(const std::string& label, std::string_view token,
                     ScriptMessage& message) const;
  // The committed document's token; "" before the first commit.
  std::string page_token(const std::string& label) const;
  // The first loads of hidden windows: whether some wait, and starting them all (load_impl).
  bool has_deferred_loads() const;
  void start_deferred_loads();

  // --- the toolkit, called by the front on the UI thread, after its checks --------------------
  // A new window showing `url`, its page loading at once when `load_now` (else start_deferred_loads
  // loads it later). The label is free and the size positive; the URL is still the toolkit's to
  // check.
  virtual Result<void> create_window_impl(const WindowSpec& desc, const std::string& url,
                                          bool load_now) = 0;
  virtual bool has_window_impl(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels_impl() const = 0;
  virtual Result<void> show_impl(const std::string& label) = 0;
  virtual Result<void> hide_impl(const std::string& label) = 0;
  // The toolkit reports the window gone (window_gone) when it is.
  virtual Result<void> close_impl(const std::string& label) = 0;
  // Accepts a URL to load in the window (the toolkit's own check of it); the front then starts
  // its load with load_impl.
  virtual Result<void> load_url_impl(const std::string& label, const std::string& url) = 0;
  // Starts loading the URL in the window.
  virtual void load_impl(const std::string& label, const std::string& url) = 0;
  virtual Result<void> focus_impl(const std::string& label) = 0;
  virtual Result<void> minimize_impl(const std::string& label) = 0;
  virtual Result<void> unminimize_impl(const std::string& label) = 0;
  virtual Result<void> toggle_maximize_impl(const std::string& label) = 0;
  virtual Result<void> request_window_close_impl(const std::string& label) = 0;
  virtual Result<void> start_dragging_impl(const std::string& label) = 0;
  virtual Result<bool> is_visible_impl(const std::string& label) const = 0;
  virtual Result<void> set_title_impl(const std::string& label, const std::string& title) = 0;
  virtual Result<std::string> title_impl(const std::string& label) const = 0;
  virtual Result<std::string> url_impl(const std::string& label) const = 0;
  virtual bool places_windows_impl() const = 0;
  virtual Result<Size> inner_size_impl(const std::string& label) const = 0;
  virtual Result<Size> outer_size_impl(const std::string& label) const = 0;
  // Called only where the window system lets the application place windows, as are the two
  // placing operations below.
  virtual Result<Position> outer_position_impl(const std::string& label) const = 0;
  virtual Result<void> set_inner_size_impl(const std::string& label, uint32_t w, uint32_t h) = 0;
  virtual Result<void> set_inner_size_physical_impl(const std::string& label, uint32_t w,
                                                    uint32_t h) = 0;
  virtual Result<void> set_position_impl(const std::string& label, int32_t x, int32_t y) = 0;
  virtual Result<void> center_impl(const std::string& label) = 0;
  virtual Result<std::optional<Monitor>> current_monitor_impl(const std::string& label) const = 0;
  virtual std::optional<Monitor> primary_monitor_impl() const = 0;
  virtual std::vector<Monitor> monitors_impl() const = 0;
  virtual Result<void> set_zoom_impl(const std::string& label, double factor) = 0;
  virtual Result<PictureInfo> read_picture_impl(const std::filesystem::path& file) = 0;
  virtual Result<PictureInfo> save_picture_impl(const std::string& label,
                                                const std::filesystem::path& file,
                                                const std::string& tag) = 0;
  virtual Result<void> keep_picture_impl(const std::string& label) = 0;
  // Runs the script in the window's top page now.
  virtual Result<void> eval_impl(const std::string& label, const std::string& script) = 0;
  // Hands the event to the listeners of the window's page now (event_delivery_script).
  virtual Result<void> deliver_event_impl(const std::string& label, const std::string& event,
                                          const std::string& payload_json) = 0;
  virtual Result<void> set_menu_impl(const std::string& label, const MenuModel& menu) = 0;
  virtual Result<void> set_menu_item_label_impl(const std::string& label,
                                                const std::string& item_id,
                                                const std::string& text) = 0;
  virtual Result<void> set_menu_item_checked_impl(const std::string& label,
                                                  const std::string& item_id, bool checked) = 0;
  virtual bool set_tray_impl(const std::string& tooltip, const MenuModel& menu) = 0;
  virtual bool tray_available_impl() const = 0;
  virtual int run_impl() = 0;
  virtual void exit_impl(int status) = 0;
  // Whether the termination signals are to reach termination_handler() (true) or to have their
  // default action again (false).
  virtual void watch_termination_impl(bool watch) = 0;
  virtual void post_impl(std::function<void()> fn) = 0;

 private:
  // Fails for a label that names no window.
  Result<void> check_window(const std::string& label) const;

  UiThread ui_thread_;
  std::unique_ptr<PageStates> pages_;
  WindowEventHandler window_handler_;
  MenuHandler menu_handler_;
  TrayHandler tray_handler_;
  AssetHandler asset_handler_;
  MessageHandler message_handler_;
  std::function<void()> termination_handler_;
};

}  // namespace veltara::platform
