#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/menu_model.hpp"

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

// The desktop web-view shell: windows with an embedded browser, addressed by label.
//
// Every method except post() must be called on the UI thread. Other threads hand work to the UI
// thread with post(). Handlers are called on the UI thread.
class WebShell {
 public:
  virtual ~WebShell() = default;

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

  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_menu_handler(MenuHandler handler) = 0;
  virtual void set_tray_handler(TrayHandler handler) = 0;
  // Serves the embedded pages; receives the request's path ("/index.html"), still encoded.
  virtual void set_asset_handler(AssetHandler handler) = 0;
  // Receives the command calls of every window's top-level page. Calls from frames inside a
  // page never reach it.
  virtual void set_message_handler(MessageHandler handler) = 0;
  // Without a filter, events reach the embedded pages only.
  virtual void set_event_filter(EventFilter filter) = 0;
  // Without a check, every document is admitted.
  virtual void set_document_check(DocumentCheck check) = 0;

  // --- windows --------------------------------------------------------------------------------
  virtual Result<void> create_window(const WindowSpec& desc) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Result<void> show(const std::string& label) = 0;
  virtual Result<void> hide(const std::string& label) = 0;
  virtual Result<void> close(const std::string& label) = 0;
  // Loads an absolute URL (an embedded page's is embedded_page_url(page)) as the window's new
  // top-level document; after the window's web process ended, in a new one.
  virtual Result<void> load_url(const std::string& label, const std::string& url) = 0;
  virtual Result<void> focus(const std::string& label) = 0;
  virtual Result<void> minimize(const std::string& label) = 0;
  virtual Result<void> unminimize(const std::string& label) = 0;
  // Maximises the window, or gives it back its size when it is maximised.
  virtual Result<void> toggle_maximize(const std::string& label) = 0;
  // Asks the window to close as the window manager's close button does: the window-event handler
  // sees close_requested first and may keep the window open.
  virtual Result<void> request_window_close(const std::string& label) = 0;
  // Starts a move of the window by the mouse, from the page's last button press.
  virtual Result<void> start_dragging(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) const = 0;
  virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
  virtual Result<std::string> title(const std::string& label) const = 0;
  // The URL of the page the window currently shows.
  virtual Result<std::string> url(const std::string& label) const = 0;
  // Scheme, host and port of the window's committed top-level document ("http://localhost:8001",
  // kEmbeddedOrigin); empty while it is unknown or while the window navigates to another
  // document.
  virtual Result<std::string> committed_origin(const std::string& label) const = 0;

  // Whether the window system lets the application place its windows and read where they
  // stand. When it does not (a Wayland compositor places every window itself and tells a client
  // nothing of its position), set_position and center fail, outer_position fails, and sizes,
  // monitors and zoom still work.
  virtual bool places_windows() const = 0;

  // Geometry. Physical = logical x the monitor's scale factor.
  virtual Result<Size> inner_size(const std::string& label) const = 0;          // physical
  virtual Result<Size> outer_size(const std::string& label) const = 0;          // physical
  virtual Result<Position> outer_position(const std::string& label) const = 0;  // physical
  virtual Result<void> set_inner_size(const std::string& label, uint32_t w,
                                      uint32_t h) = 0;  // logical
  // Divided by the window's scale factor (rounded, at least 1) on toolkits that size in logical
  // pixels.
  virtual Result<void> set_inner_size_physical(const std::string& label, uint32_t w,
                                               uint32_t h) = 0;
  virtual Result<void> set_position(const std::string& label, int32_t x,
                                    int32_t y) = 0;  // physical
  virtual Result<void> center(const std::string& label) = 0;
  virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual Result<void> set_zoom(const std::string& label, double factor) = 0;

  // --- native pictures of pages -----------------------------------------------------------------
  // Reads a picture file written by save_picture, for a window to show (WindowSpec::picture):
  // its size and tag. Fails on anything else: a file that is damaged or of another format, a link,
  // a file of another user or one that others may write.
  virtual Result<PictureInfo> read_picture(const std::filesystem::path& file) = 0;
  // Writes a picture of the window's page as it is drawn now, at the window's scale, with the tag,
  // to the file: through a temporary file and a rename, readable by the user alone, in a folder
  // that is created for the user alone when missing and refused when another user owns it.
  virtual Result<PictureInfo> save_picture(const std::string& label,
                                           const std::filesystem::path& file,
                                           const std::string& tag) = 0;

  // Runs a script in the window's top page. Success means the script was handed to the page.
  virtual Result<void> eval(const std::string& label, const std::string& script) = 0;
  // Runs a script in the window's top page only when that page may receive events (the document
  // check admitted it and the event filter accepts its origin); fails, and runs nothing, when it
  // may not, or while the window navigates to another document.
  virtual Result<void> eval_in_trusted_page(const std::string& label,
                                            const std::string& script) = 0;
  // Sends a named event with a JSON payload to the listeners of one window's page. Fails, and
  // sends nothing, when the page may not receive events (see eval_in_trusted_page).
  virtual Result<void> emit_to(const std::string& label, const std::string& event,
                               const std::string& payload_json) = 0;

  // --- menus and tray -------------------------------------------------------------------------
  // Puts a menu bar above the window's page (replacing any previous one).
  virtual Result<void> set_menu(const std::string& label, const MenuModel& menu) = 0;
  virtual Result<void> set_menu_item_label(const std::string& label, const std::string& item_id,
                                           const std::string& text) = 0;
  // Checks or unchecks every checkable item of the window's menu bar with this id, without
  // reporting a pick; fails when no checkable item has it.
  virtual Result<void> set_menu_item_checked(const std::string& label, const std::string& item_id,
                                             bool checked) = 0;
  // Shows the tray icon with its menu; returns false when no tray host is available.
  virtual bool set_tray(const std::string& tooltip, const MenuModel& menu) = 0;
  virtual bool tray_available() const = 0;

  // --- run loop -------------------------------------------------------------------------------
  // Runs until exit() is requested; returns the exit status.
  virtual int run() = 0;
  virtual void exit(int status) = 0;
  // Called on the UI thread when the process is asked to terminate (SIGINT, SIGTERM, SIGHUP).
  virtual void set_termination_handler(std::function<void()> handler) = 0;

  // Thread-safe: runs fn on the UI thread, later.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace veltara::platform
