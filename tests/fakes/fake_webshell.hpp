#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/page_state.hpp"
#include "platform/ui_thread.hpp"
#include "platform/webshell.hpp"

namespace veltara::fakes {

// What a recorded operation of the fake did; also the key of an injected failure (the last three
// are questions that are not recorded, and fail only when asked to).
enum class OpKind {
  create,
  commit,  // a load committing (commit_load)
  show,
  hide,
  close,
  load_url,
  focus,
  minimize,
  unminimize,
  toggle_maximize,
  request_window_close,
  start_dragging,
  set_title,
  eval,
  emit,
  set_menu,
  set_menu_item_label,
  set_menu_item_checked,
  set_tray,
  set_zoom,
  save_picture,
  keep_picture,
  set_inner_size,
  set_inner_size_physical,
  set_position,
  center,
  exit,
  inner_size,
  outer_position,
  current_monitor,
  read_picture,
};
const char* op_name(OpKind kind);
inline std::ostream& operator<<(std::ostream& out, OpKind kind) {
  return out << op_name(kind);
}

// An in-memory window system. Every operation is recorded, in order, as a small value so tests
// can assert sequences ("show main, eval main ..., close splashscreen").
//
// Like the real one, it belongs to the thread that created it (the UI thread): every operation
// but post() and the inspection helpers fails the running test when called from another thread.
// Posted functions wait in a queue until the UI thread drains it (drain(), run()).
//
// Its pages follow the same rules as the real shell's, by running the same code (WebShell's front
// and its platform::PageStates): argument checks, committed origins and document tokens, the
// document check once per committed document, events held until a page has loaded, the deferred
// first load of hidden windows. Loads have no engine to wait for: a load starts, commits and
// finishes at once, except with commit_load(..., finished = false), which leaves the page loading
// until finish_load().
class FakeWebShell : public platform::WebShell {
 public:
  using OpKind = fakes::OpKind;
  struct Op {
    OpKind kind;
    std::string label;  // window label ("" for application-wide operations)
    std::string arg;    // title, script, "event payload", item id=text...
    bool operator==(const Op&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Op& op) {
      return out << "{" << op.kind << ", \"" << op.label << "\", \"" << op.arg << "\"}";
    }
  };

  struct Window {
    platform::WindowSpec desc;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    std::string title;
    std::string url;
    double zoom = 1.0;
    platform::MenuModel menu;
    bool has_menu = false;
    platform::Size inner;  // logical
    platform::Position position;
    bool page_loaded = false;  // the current page has finished loading
    bool painted = false;      // and its first frame was reported
  };

  // Failure injection: operation kind -> error text for the next calls.
  std::map<OpKind, std::string> failures;
  // Posted functions wait for drain() or run(); when false, they run at once on the posting thread
  // (only for tests that post from the UI thread and want no queue).
  bool queue_posts = true;
  std::vector<platform::Monitor> monitor_list{{"FAKE-1", 0, 0, 1920, 1080, 1.0}};
  std::optional<size_t> current_monitor_index = 0;
  bool tray_host = true;
  // False: a window system that places windows itself (a Wayland compositor).
  bool window_placement = true;
  // Picture files by path, as save_picture writes them and read_picture reads them.
  std::map<std::string, platform::PictureInfo> picture_files;
  // Whether pages paint: a visible window whose page has loaded has its first frame (reported
  // through a post, like the real shell's). When false, only paint() reports one.
  bool pages_paint = true;

  // --- inspection ------------------------------------------------------------------------------
  std::vector<Op> ops() const;
  std::vector<Op> ops_of(OpKind kind) const;
  std::optional<Window> window(const std::string& label) const;
  int exit_status() const;
  bool exited() const;
  // Runs queued posts until none are left (UI thread).
  void drain();
  // How many window operations were called from another thread than the UI thread.
  int off_ui_thread_calls() const;
  // Simulates the user or the window manager.
  bool request_close(const std::string& label);  // true when the close was cancelled
  void click_menu(const std::string& label, const std::string& id);
  void tray_event(const platform::TrayEvent& event);
  void terminate_signal();
  platform::AssetResponse fetch_asset(const std::string& path);
  // A page's call: the replies it received so far (tasks reply later, through posts).
  void send_message(const platform::ScriptMessage& message);
  // A call from the window's current page, as the real shell forwards it: with the page's
  // committed origin and the document check's verdict.
  void page_call(const std::string& label, const std::string& body);
  // A load of `url` committing in the window (a reload, a navigation by the page): the window
  // shows it from now on, and the document check judges it. Recorded as "commit". Unless
  // `finished` is false, the load then finishes: the events that waited reach the page.
  void commit_load(const std::string& label, const std::string& url, bool finished = true);
  void finish_load(const std::string& label);
  // The engine process of the window's page ends: its document is gone, the window stays and
  // shows nothing until a page is loaded. The window-event handler hears of it.
  void end_web_process(const std::string& label,
                       platform::WebProcessEnd reason = platform::WebProcessEnd::crashed);
  std::vector<std::string> replies() const;
  // The window's page has its first frame: the window-event handler hears of it.
  void paint(const std::string& label);

 protected:
  // --- what the window system is told, after the checks of WebShell's front ---------------------
  // Off the UI thread: the running test fails, and the operation goes on.
  void off_ui_thread(const char* operation) const override;
  // Recorded as "create" with the page's URL.
  Result<void> create_window_impl(const platform::WindowSpec& desc, const std::string& url,
                                  bool load_now) override;
  bool has_window_impl(const std::string& label) const override;
  // In the order of their creation.
  std::vector<std::string> window_labels_impl() const override;
  Result<void> show_impl(const std::string& label) override;
  Result<void> hide_impl(const std::string& label) override;
  Result<void> close_impl(const std::string& label) override;
  // Recorded as "load_url"; refuses a URL without an origin. The page then loads at once, like
  // commit_load.
  Result<void> load_url_impl(const std::string& label, const std::string& url) override;
  void load_impl(const std::string& label, const std::string& url) override;
  Result<void> focus_impl(const std::string& label) override;
  Result<void> minimize_impl(const std::string& label) override;
  Result<void> unminimize_impl(const std::string& label) override;
  // Recorded as "toggle_maximize", "request_window_close" and "start_dragging"; the close goes
  // through request_close above.
  Result<void> toggle_maximize_impl(const std::string& label) override;
  Result<void> request_window_close_impl(const std::string& label) override;
  Result<void> start_dragging_impl(const std::string& label) override;
  Result<bool> is_visible_impl(const std::string& label) const override;
  Result<void> set_title_impl(const std::string& label, const std::string& title) override;
  Result<std::string> title_impl(const std::string& label) const override;
  Result<std::string> url_impl(const std::string& label) const override;
  bool places_windows_impl() const override;
  Result<platform::Size> inner_size_impl(const std::string& label) const override;
  Result<platform::Size> outer_size_impl(const std::string& label) const override;
  Result<platform::Position> outer_position_impl(const std::string& label) const override;
  Result<void> set_inner_size_impl(const std::string& label, uint32_t w, uint32_t h) override;
  // Recorded as "set_inner_size_physical"; the window's logical size becomes size / scale.
  Result<void> set_inner_size_physical_impl(const std::string& label, uint32_t w,
                                            uint32_t h) override;
  Result<void> set_position_impl(const std::string& label, int32_t x, int32_t y) override;
  Result<void> center_impl(const std::string& label) override;
  Result<std::optional<platform::Monitor>> current_monitor_impl(
      const std::string& label) const override;
  std::optional<platform::Monitor> primary_monitor_impl() const override;
  std::vector<platform::Monitor> monitors_impl() const override;
  Result<void> set_zoom_impl(const std::string& label, double factor) override;
  // Fails for a path not in picture_files, or when asked to (OpKind::read_picture).
  Result<platform::PictureInfo> read_picture_impl(const std::filesystem::path& file) override;
  // Recorded as "save_picture" with the file; the picture has the window's physical size.
  Result<platform::PictureInfo> save_picture_impl(const std::string& label,
                                                  const std::filesystem::path& file,
                                                  const std::string& tag) override;
  // Recorded as "keep_picture".
  Result<void> keep_picture_impl(const std::string& label) override;
  // Recorded as "eval".
  Result<void> eval_impl(const std::string& label, const std::string& script) override;
  // Recorded as "emit" with "event payload".
  Result<void> deliver_event_impl(const std::string& label, const std::string& event,
                                  const std::string& payload_json) override;
  Result<void> set_menu_impl(const std::string& label, const platform::MenuModel& menu) override;
  Result<void> set_menu_item_label_impl(const std::string& label, const std::string& item_id,
                                        const std::string& text) override;
  Result<void> set_menu_item_checked_impl(const std::string& label, const std::string& item_id,
                                          bool checked) override;
  bool set_tray_impl(const std::string& tooltip, const platform::MenuModel& menu) override;
  bool tray_available_impl() const override;
  int run_impl() override;
  void exit_impl(int status) override;
  void watch_termination_impl(bool watch) override;
  void post_impl(std::function<void()> fn) override;

 private:
  // Refuses an injected failure; else records.
  Result<void> record(OpKind kind, const std::string& label, const std::string& arg);
  Window* find(const std::string& label);
  // A load of the window's page from start to finish, as the engine reports it.
  void load(const std::string& label, const std::string& url);
  void finish(const std::string& label);
  // Reports the first frame of a visible window's loaded page, once per page.
  void maybe_paint(const std::string& label);
  // Fails the running test when called off the UI thread.
  void on_ui(const char* operation) const { check_ui_thread(operation); }

  mutable std::atomic<int> off_ui_thread_calls_{0};

  mutable std::recursive_mutex lock_;
  std::vector<Op> ops_;
  std::map<std::string, Window> windows_;
  std::vector<std::string> order_;
  std::vector<std::function<void()>> queue_;
  std::vector<std::string> replies_;
  platform::MenuModel tray_menu_;
  std::optional<int> exit_status_;
};

}  // namespace veltara::fakes
