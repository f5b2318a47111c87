#include "platform/webshell.hpp"

#include "base/try.hpp"
#include "platform/page_state.hpp"

namespace veltara::platform {

WebShell::WebShell() : pages_(std::make_unique<PageStates>()) {}

WebShell::~WebShell() = default;

void WebShell::check_ui_thread(const char* operation) const {
  if (!ui_thread_.is_current()) off_ui_thread(operation);
}

void WebShell::off_ui_thread(const char* operation) const {
  UiThread::fail(operation);
}

Result<void> WebShell::check_window(const std::string& label) const {
  if (!has_window_impl(label)) return unknown_window(label);
  return {};
}

// --- handlers -----------------------------------------------------------------------------------

void WebShell::set_window_event_handler(WindowEventHandler handler) {
  check_ui_thread();
  window_handler_ = std::move(handler);
}

void WebShell::set_menu_handler(MenuHandler handler) {
  check_ui_thread();
  menu_handler_ = std::move(handler);
}

void WebShell::set_tray_handler(TrayHandler handler) {
  check_ui_thread();
  tray_handler_ = std::move(handler);
}

void WebShell::set_asset_handler(AssetHandler handler) {
  check_ui_thread();
  asset_handler_ = std::move(handler);
}

void WebShell::set_message_handler(MessageHandler handler) {
  check_ui_thread();
  message_handler_ = std::move(handler);
}

void WebShell::set_event_filter(EventFilter filter) {
  check_ui_thread();
  pages_->set_event_filter(std::move(filter));
}

void WebShell::set_document_check(DocumentCheck check) {
  check_ui_thread();
  pages_->set_document_check(std::move(check));
}

void WebShell::drop_handlers() {
  window_handler_ = nullptr;
  menu_handler_ = nullptr;
  tray_handler_ = nullptr;
  asset_handler_ = nullptr;
  message_handler_ = nullptr;
  pages_->set_event_filter(nullptr);
  pages_->set_document_check(nullptr);
}

// --- windows ------------------------------------------------------------------------------------

Result<void> WebShell::create_window(const WindowSpec& desc) {
  check_ui_thread();
  if (auto valid = pages_->check_new_window(desc); !valid) return valid;
  const std::string url = desc.embedded ? embedded_page_url(desc.page) : desc.page;
  const bool load_now = pages_->add_window(desc.label, url, desc.visible);
  auto created = create_window_impl(desc, url, load_now);
  if (!created) pages_->remove_window(desc.label);
  return created;
}

bool WebShell::has_window(const std::string& label) const {
  check_ui_thread();
  return has_window_impl(label);
}

std::vector<std::string> WebShell::window_labels() const {
  check_ui_thread();
  return window_labels_impl();
}

Result<void> WebShell::show(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  const bool waits = pages_->is_deferred(label);
  if (auto shown = show_impl(label); !shown) return shown;
  // Its first page loads now, and with it every other one that still waits.
  if (waits) start_deferred_loads();
  return {};
}

Result<void> WebShell::hide(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return hide_impl(label);
}

Result<void> WebShell::close(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return close_impl(label);
}

Result<void> WebShell::load_url(const std::string& label, const std::string& url) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  if (auto accepted = load_url_impl(label, url); !accepted) return accepted;
  // A window whose first page still waits loads this one instead.
  pages_->cancel_deferred_load(label);
  load_impl(label, url);
  return {};
}

Result<void> WebShell::focus(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return focus_impl(label);
}

Result<void> WebShell::minimize(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return minimize_impl(label);
}

Result<void> WebShell::unminimize(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return unminimize_impl(label);
}

Result<void> WebShell::toggle_maximize(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return toggle_maximize_impl(label);
}

Result<void> WebShell::request_window_close(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return request_window_close_impl(label);
}

Result<void> WebShell::start_dragging(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return start_dragging_impl(label);
}

Result<bool> WebShell::is_visible(const std::string& label) const {
  check_ui_thread();
  if (auto known = check_window(label); !known) return failure(known);
  return is_visible_impl(label);
}

Result<void> WebShell::set_title(const std::string& label, const std::string& title) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return set_title_impl(label, title);
}

Result<std::string> WebShell::title(const std::string& label) const {
  check_ui_thread();
  if (auto known = check_window(label); !known) return failure(known);
  return title_impl(label);
}

Result<std::string> WebShell::url(const std::string& label) const {
  check_ui_thread();
  if (auto known = check_window(label); !known) return failure(known);
  return url_impl(label);
}

Result<std::string> WebShell::committed_origin(const std::string& label) const {
  check_ui_thread();
  return pages_->committed_origin(label);
}

// --- geometry -----------------------------------------------------------------------------------

bool WebShell::places_windows() const {
  check_ui_thread();
  return places_windows_impl();
}

Result<Size> WebShell::inner_size(const std::string& label) const {
  check_ui_thread();
  if (auto known = check_window(label); !known) return failure(known);
  return inner_size_impl(label);
}

Result<Size> WebShell::outer_size(const std::string& label) const {
  check_ui_thread();
  if (auto known = check_window(label); !known) return failure(known);
  return outer_size_impl(label);
}

Result<Position> WebShell::outer_position(const std::string& label) const {
  check_ui_thread();
  if (auto known = check_window(label); !known) return failure(known);
  if (!places_windows_impl()) return make_error(kNoWindowPlacement);
  return outer_position_impl(label);
}

Result<void> WebShell::set_inner_size(const std::string& label, uint32_t w, uint32_t h) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  if (auto valid = check_inner_size(label, w, h); !valid) return valid;
  return set_inner_size_impl(label, w, h);
}

Result<void> WebShell::set_inner_size_physical(const std::string& label, uint32_t w, uint32_t h) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return set_inner_size_physical_impl(label, w, h);
}

Result<void> WebShell::set_position(const std::string& label, int32_t x, int32_t y) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  if (!places_windows_impl()) return make_error(kNoWindowPlacement);
  return set_position_impl(label, x, y);
}

Result<void> WebShell::center(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  if (!places_windows_impl()) return make_error(kNoWindowPlacement);
  return center_impl(label);
}

Result<std::optional<Monitor>> WebShell::current_monitor(const std::string& label) const {
  check_ui_thread();
  if (auto known = check_window(label); !known) return failure(known);
  return current_monitor_impl(label);
}

std::optional<Monitor> WebShell::primary_monitor() const {
  check_ui_thread();
  return primary_monitor_impl();
}

std::vector<Monitor> WebShell::monitors() const {
  check_ui_thread();
  return monitors_impl();
}

Result<void> WebShell::set_zoom(const std::string& label, double factor) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  if (auto valid = check_zoom(factor); !valid) return valid;
  return set_zoom_impl(label, factor);
}

// --- pictures -----------------------------------------------------------------------------------

Result<PictureInfo> WebShell::read_picture(const std::filesystem::path& file) {
  check_ui_thread();
  return read_picture_impl(file);
}

Result<PictureInfo> WebShell::save_picture(const std::string& label,
                                           const std::filesystem::path& file,
                                           const std::string& tag) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return failure(known);
  return save_picture_impl(label, file, tag);
}

Result<void> WebShell::keep_picture(const std::string& label) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return keep_picture_impl(label);
}

// --- scripts and events -------------------------------------------------------------------------

Result<void> WebShell::eval(const std::string& label, const std::string& script) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  // While the page loads, the script waits for it (page_load_finished).
  if (!pages_->script(label, script)) return {};
  return eval_impl(label, script);
}

Result<void> WebShell::eval_in_trusted_page(const std::string& label, const std::string& script) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  if (auto trusted = pages_->check_trusted_script(label); !trusted) return trusted;
  return eval_impl(label, script);
}

Result<void> WebShell::emit_to(const std::string& label, const std::string& event,
                               const std::string& payload_json) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  // Events wait while the page loads; whether the page may have them is decided when it has.
  auto now = pages_->emit(label, {event, payload_json});
  if (!now) return failure(now);
  if (!*now) return {};
  return deliver_event_impl(label, event, payload_json);
}

// --- menus and tray -----------------------------------------------------------------------------

Result<void> WebShell::set_menu(const std::string& label, const MenuModel& menu) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return set_menu_impl(label, menu);
}

Result<void> WebShell::set_menu_item_label(const std::string& label, const std::string& item_id,
                                           const std::string& text) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return set_menu_item_label_impl(label, item_id, text);
}

Result<void> WebShell::set_menu_item_checked(const std::string& label, const std::string& item_id,
                                             bool checked) {
  check_ui_thread();
  if (auto known = check_window(label); !known) return known;
  return set_menu_item_checked_impl(label, item_id, checked);
}

bool WebShell::set_tray(const std::string& tooltip, const MenuModel& menu) {
  check_ui_thread();
  return set_tray_impl(tooltip, menu);
}

bool WebShell::tray_available() const {
  check_ui_thread();
  return tray_available_impl();
}

// --- run loop -----------------------------------------------------------------------------------

int WebShell::run() {
  check_ui_thread();
  return run_impl();
}

void WebShell::exit(int status) {
  check_ui_thread();
  exit_impl(status);
}

void WebShell::set_termination_handler(std::function<void()> handler) {
  check_ui_thread();
  termination_handler_ = std::move(handler);
  watch_termination_impl(static_cast<bool>(termination_handler_));
}

void WebShell::post(std::function<void()> fn) {
  post_impl(std::move(fn));
}

// --- the pages, as the toolkit reports them -----------------------------------------------------

void WebShell::page_load_started(const std::string& label) {
  pages_->load_started(label);
}

std::string WebShell::page_load_committed(const std::string& label, std::string origin,
                                          std::string url) {
  return pages_->load_committed(label, std::move(origin), std::move(url));
}

void WebShell::page_load_finished(const std::string& label) {
  for (const auto& event : pages_->load_finished(label)) {
    (void)deliver_event_impl(label, event.name, event.payload_json);
  }
  for (const auto& script : pages_->take_scripts(label)) (void)eval_impl(label, script);
}

std::string WebShell::page_process_ended(const std::string& label) {
  return pages_->web_process_ended(label);
}

void WebShell::window_gone(const std::string& label) {
  pages_->remove_window(label);
}

void WebShell::stamp_message(const std::string& label, std::string_view token,
                             ScriptMessage& message) const {
  pages_->stamp(label, token, message);
}

std::string WebShell::page_token(const std::string& label) const {
  return pages_->token(label);
}

bool WebShell::has_deferred_loads() const {
  return pages_->has_deferred_loads();
}

void WebShell::start_deferred_loads() {
  for (const auto& [label, url] : pages_->take_deferred_loads()) load_impl(label, url);
}

}  // namespace veltara::platform
