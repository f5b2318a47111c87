#include "fake_webshell.hpp"

#include <cmath>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

namespace veltara::fakes {

using platform::Monitor;
using platform::Position;
using platform::Size;

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Scheme, host and port of an absolute URL, as a browser writes an origin; "" when it has none.
std::string origin_of(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return "";
  const std::string scheme = lower(url.substr(0, scheme_end));
  std::string authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    authority = authority.substr(at + 1);
  }
  std::string host = authority;
  std::string port;
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return "";
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  return scheme + "://" + lower(host) + (port.empty() ? "" : ":" + port);
}

}  // namespace

const char* op_name(OpKind kind) {
  static constexpr const char* kNames[] = {"create",
                                           "commit",
                                           "show",
                                           "hide",
                                           "close",
                                           "load_url",
                                           "focus",
                                           "minimize",
                                           "unminimize",
                                           "toggle_maximize",
                                           "request_window_close",
                                           "start_dragging",
                                           "set_title",
                                           "eval",
                                           "emit",
                                           "set_menu",
                                           "set_menu_item_label",
                                           "set_menu_item_checked",
                                           "set_tray",
                                           "set_zoom",
                                           "save_picture",
                                           "keep_picture",
                                           "set_inner_size",
                                           "set_inner_size_physical",
                                           "set_position",
                                           "center",
                                           "exit",
                                           "inner_size",
                                           "outer_position",
                                           "current_monitor",
                                           "read_picture"};
  static_assert(std::size(kNames) == static_cast<size_t>(OpKind::read_picture) + 1);
  return kNames[static_cast<size_t>(kind)];
}

std::vector<FakeWebShell::Op> FakeWebShell::ops() const {
  std::lock_guard guard(lock_);
  return ops_;
}

std::vector<FakeWebShell::Op> FakeWebShell::ops_of(OpKind kind) const {
  std::lock_guard guard(lock_);
  std::vector<Op> out;
  std::copy_if(ops_.begin(), ops_.end(), std::back_inserter(out),
               [&](const Op& op) { return op.kind == kind; });
  return out;
}

std::optional<FakeWebShell::Window> FakeWebShell::window(const std::string& label) const {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

int FakeWebShell::exit_status() const {
  std::lock_guard guard(lock_);
  return exit_status_.value_or(-1);
}

bool FakeWebShell::exited() const {
  std::lock_guard guard(lock_);
  return exit_status_.has_value();
}

void FakeWebShell::drain() {
  on_ui("drain");
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard guard(lock_);
      batch.swap(queue_);
    }
    if (batch.empty()) return;
    for (auto& fn : batch) fn();
  }
}

bool FakeWebShell::request_close(const std::string& label) {
  on_ui("request_close");
  const WindowEventHandler handler = window_event_handler();
  const bool cancelled =
      handler && handler(label, {platform::WindowEventKind::close_requested, false});
  if (!cancelled) {
    std::lock_guard guard(lock_);
    if (!exit_status_) {
      windows_.erase(label);
      std::erase(order_, label);
      window_gone(label);
    }
  }
  return cancelled;
}

void FakeWebShell::click_menu(const std::string& label, const std::string& id) {
  on_ui("click_menu");
  if (const MenuHandler handler = menu_handler()) handler(label, id);
}

void FakeWebShell::tray_event(const platform::TrayEvent& event) {
  on_ui("tray_event");
  if (const TrayHandler handler = tray_handler()) handler(event);
}

void FakeWebShell::terminate_signal() {
  on_ui("terminate_signal");
  if (const std::function<void()> handler = termination_handler()) handler();
}

platform::AssetResponse FakeWebShell::fetch_asset(const std::string& path) {
  on_ui("fetch_asset");
  const AssetHandler handler = asset_handler();
  if (!handler) return {404, "text/plain", "", {}};
  return handler(path);
}

void FakeWebShell::send_message(const platform::ScriptMessage& message) {
  on_ui("send_message");
  const MessageHandler handler = message_handler();
  if (!handler) return;
  handler(message, [this](std::string reply) {
    std::lock_guard guard(lock_);
    replies_.push_back(std::move(reply));
  });
}

void FakeWebShell::page_call(const std::string& label, const std::string& body) {
  on_ui("page_call");
  platform::ScriptMessage message;
  message.body = body;
  {
    std::lock_guard guard(lock_);
    stamp_message(label, page_token(label), message);
  }
  send_message(message);
}

void FakeWebShell::commit_load(const std::string& label, const std::string& url, bool finished) {
  on_ui("commit_load");
  std::lock_guard guard(lock_);
  Window* w = find(label);
  if (w == nullptr) {
    ADD_FAILURE() << "commit_load: no window " << label;
    return;
  }
  w->url = url;
  w->page_loaded = w->painted = false;
  ops_.push_back({OpKind::commit, label, url});
  page_load_started(label);
  page_load_committed(label, origin_of(url), url);
  if (finished) finish(label);
}

void FakeWebShell::end_web_process(const std::string& label, platform::WebProcessEnd reason) {
  on_ui("end_web_process");
  platform::WindowEvent event{platform::WindowEventKind::web_process_ended};
  event.reason = reason;
  {
    std::lock_guard guard(lock_);
    if (find(label) == nullptr) {
      ADD_FAILURE() << "end_web_process: no window " << label;
      return;
    }
    event.page_url = page_process_ended(label);
  }
  if (const WindowEventHandler handler = window_event_handler()) handler(label, event);
}

void FakeWebShell::finish_load(const std::string& label) {
  on_ui("finish_load");
  std::lock_guard guard(lock_);
  finish(label);
}

void FakeWebShell::load(const std::string& label, const std::string& url) {
  if (Window* w = find(label)) w->page_loaded = w->painted = false;
  page_load_started(label);
  page_load_committed(label, origin_of(url), url);
  finish(label);
}

void FakeWebShell::finish(const std::string& label) {
  page_load_finished(label);
  if (Window* w = find(label)) w->page_loaded = true;
  maybe_paint(label);
  // A finished load is as good as a painted page for the deferred loads.
  start_deferred_loads();
}

void FakeWebShell::maybe_paint(const std::string& label) {
  Window* w = find(label);
  if (!pages_paint || w == nullptr || !w->visible || !w->page_loaded || w->painted) return;
  w->painted = true;
  post([this, label] {
    if (has_window(label)) paint(label);
  });
}

void FakeWebShell::paint(const std::string& label) {
  on_ui("paint");
  {
    std::lock_guard guard(lock_);
    if (Window* w = find(label)) w->painted = true;
  }
  if (const WindowEventHandler handler = window_event_handler()) {
    handler(label, {platform::WindowEventKind::first_frame});
  }
}

std::vector<std::string> FakeWebShell::replies() const {
  std::lock_guard guard(lock_);
  return replies_;
}

FakeWebShell::Window* FakeWebShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Result<void> FakeWebShell::record(OpKind kind, const std::string& label, const std::string& arg) {
  std::lock_guard guard(lock_);
  if (auto f = failures.find(kind); f != failures.end()) return make_error(f->second);
  ops_.push_back({kind, label, arg});
  return {};
}

Result<void> FakeWebShell::create_window_impl(const platform::WindowSpec& desc,
                                              const std::string& url, bool load_now) {
  std::lock_guard guard(lock_);
  if (auto f = failures.find(OpKind::create); f != failures.end()) return make_error(f->second);
  Window w;
  w.desc = desc;
  w.visible = desc.visible;
  w.title = desc.title;
  w.url = url;
  w.inner = {static_cast<uint32_t>(desc.width), static_cast<uint32_t>(desc.height)};
  windows_[desc.label] = w;
  order_.push_back(desc.label);
  ops_.push_back({OpKind::create, desc.label, w.url});
  if (load_now) load(desc.label, w.url);
  return {};
}

bool FakeWebShell::has_window_impl(const std::string& label) const {
  std::lock_guard guard(lock_);
  return windows_.contains(label);
}

std::vector<std::string> FakeWebShell::window_labels_impl() const {
  std::lock_guard guard(lock_);
  return order_;
}

Result<void> FakeWebShell::show_impl(const std::string& label) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::show, label, "");
  if (!r) return r;
  find(label)->visible = true;
  maybe_paint(label);
  return r;
}

Result<void> FakeWebShell::hide_impl(const std::string& label) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::hide, label, "");
  if (r) find(label)->visible = false;
  return r;
}

Result<void> FakeWebShell::close_impl(const std::string& label) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::close, label, "");
  if (r) {
    windows_.erase(label);
    std::erase(order_, label);
    window_gone(label);
  }
  return r;
}

Result<void> FakeWebShell::load_url_impl(const std::string& label, const std::string& url) {
  std::lock_guard guard(lock_);
  if (origin_of(url).empty()) return make_error("invalid page URL: " + url);
  auto r = record(OpKind::load_url, label, url);
  if (r) find(label)->url = url;
  return r;
}

void FakeWebShell::load_impl(const std::string& label, const std::string& url) {
  std::lock_guard guard(lock_);
  load(label, url);
}

Result<void> FakeWebShell::focus_impl(const std::string& label) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::focus, label, "");
  if (r) {
    for (auto& [name, w] : windows_) w.focused = name == label;
  }
  return r;
}

Result<void> FakeWebShell::minimize_impl(const std::string& label) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::minimize, label, "");
  if (r) find(label)->minimized = true;
  return r;
}

Result<void> FakeWebShell::unminimize_impl(const std::string& label) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::unminimize, label, "");
  if (r) find(label)->minimized = false;
  return r;
}

Result<void> FakeWebShell::toggle_maximize_impl(const std::string& label) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::toggle_maximize, label, "");
  if (r) find(label)->maximized = !find(label)->maximized;
  return r;
}

Result<void> FakeWebShell::request_window_close_impl(const std::string& label) {
  if (auto r = record(OpKind::request_window_close, label, ""); !r) return r;
  request_close(label);
  return {};
}

Result<void> FakeWebShell::start_dragging_impl(const std::string& label) {
  return record(OpKind::start_dragging, label, "");
}

Result<bool> FakeWebShell::is_visible_impl(const std::string& label) const {
  std::lock_guard guard(lock_);
  return windows_.at(label).visible;
}

Result<void> FakeWebShell::set_title_impl(const std::string& label, const std::string& title) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::set_title, label, title);
  if (r) find(label)->title = title;
  return r;
}

Result<std::string> FakeWebShell::title_impl(const std::string& label) const {
  std::lock_guard guard(lock_);
  return windows_.at(label).title;
}

Result<std::string> FakeWebShell::url_impl(const std::string& label) const {
  std::lock_guard guard(lock_);
  return windows_.at(label).url;
}

namespace {
double scale_of(const std::vector<Monitor>& list, std::optional<size_t> index) {
  return index && *index < list.size() ? list[*index].scale : 1.0;
}
}  // namespace

Result<Size> FakeWebShell::inner_size_impl(const std::string& label) const {
  std::lock_guard guard(lock_);
  if (auto f = failures.find(OpKind::inner_size); f != failures.end()) return make_error(f->second);
  const Window& w = windows_.at(label);
  const double s = scale_of(monitor_list, current_monitor_index);
  return Size{static_cast<uint32_t>(std::lround(w.inner.width * s)),
              static_cast<uint32_t>(std::lround(w.inner.height * s))};
}

Result<Size> FakeWebShell::outer_size_impl(const std::string& label) const {
  return inner_size_impl(label);
}

bool FakeWebShell::places_windows_impl() const {
  return window_placement;
}

Result<Position> FakeWebShell::outer_position_impl(const std::string& label) const {
  std::lock_guard guard(lock_);
  if (auto f = failures.find(OpKind::outer_position); f != failures.end()) {
    return make_error(f->second);
  }
  return windows_.at(label).position;
}

Result<void> FakeWebShell::set_inner_size_impl(const std::string& label, uint32_t w, uint32_t h) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::set_inner_size, label, std::to_string(w) + "x" + std::to_string(h));
  if (r) find(label)->inner = {w, h};
  return r;
}

Result<void> FakeWebShell::set_inner_size_physical_impl(const std::string& label, uint32_t w,
                                                        uint32_t h) {
  std::lock_guard guard(lock_);
  auto r =
      record(OpKind::set_inner_size_physical, label, std::to_string(w) + "x" + std::to_string(h));
  const double s = scale_of(monitor_list, current_monitor_index);
  if (r) {
    find(label)->inner = {static_cast<uint32_t>(std::lround(w / s)),
                          static_cast<uint32_t>(std::lround(h / s))};
  }
  return r;
}

Result<void> FakeWebShell::set_position_impl(const std::string& label, int32_t x, int32_t y) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::set_position, label, std::to_string(x) + "," + std::to_string(y));
  if (r) find(label)->position = {x, y};
  return r;
}

Result<void> FakeWebShell::center_impl(const std::string& label) {
  return record(OpKind::center, label, "");
}

Result<std::optional<Monitor>> FakeWebShell::current_monitor_impl(const std::string&) const {
  std::lock_guard guard(lock_);
  if (auto f = failures.find(OpKind::current_monitor); f != failures.end()) {
    return make_error(f->second);
  }
  if (!current_monitor_index || *current_monitor_index >= monitor_list.size()) {
    return std::optional<Monitor>{};
  }
  return std::optional<Monitor>(monitor_list[*current_monitor_index]);
}

std::optional<Monitor> FakeWebShell::primary_monitor_impl() const {
  std::lock_guard guard(lock_);
  if (monitor_list.empty()) return std::nullopt;
  return monitor_list.front();
}

std::vector<Monitor> FakeWebShell::monitors_impl() const {
  std::lock_guard guard(lock_);
  return monitor_list;
}

Result<void> FakeWebShell::set_zoom_impl(const std::string& label, double factor) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::set_zoom, label, std::to_string(factor));
  if (r) find(label)->zoom = factor;
  return r;
}

Result<platform::PictureInfo> FakeWebShell::read_picture_impl(const std::filesystem::path& file) {
  std::lock_guard guard(lock_);
  if (auto f = failures.find(OpKind::read_picture); f != failures.end()) {
    return make_error(f->second);
  }
  auto it = picture_files.find(file.string());
  if (it == picture_files.end()) return make_error(file.string() + ": No such file or directory");
  return it->second;
}

Result<platform::PictureInfo> FakeWebShell::save_picture_impl(const std::string& label,
                                                              const std::filesystem::path& file,
                                                              const std::string& tag) {
  std::lock_guard guard(lock_);
  if (auto r = record(OpKind::save_picture, label, file.string()); !r) return make_error(r.error());
  const Window& w = *find(label);
  const double s = scale_of(monitor_list, current_monitor_index);
  platform::PictureInfo info{static_cast<uint32_t>(std::lround(w.inner.width * s)),
                             static_cast<uint32_t>(std::lround(w.inner.height * s)), tag};
  picture_files[file.string()] = info;
  return info;
}

Result<void> FakeWebShell::keep_picture_impl(const std::string& label) {
  return record(OpKind::keep_picture, label, "");
}

Result<void> FakeWebShell::eval_impl(const std::string& label, const std::string& script) {
  return record(OpKind::eval, label, script);
}

Result<void> FakeWebShell::deliver_event_impl(const std::string& label, const std::string& event,
                                              const std::string& payload_json) {
  return record(OpKind::emit, label, event + " " + payload_json);
}

Result<void> FakeWebShell::set_menu_impl(const std::string& label,
                                         const platform::MenuModel& menu) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::set_menu, label, std::to_string(menu.size()));
  if (r) {
    find(label)->menu = menu;
    find(label)->has_menu = true;
  }
  return r;
}

namespace {
bool relabel(platform::MenuModel& nodes, const std::string& id, const std::string& text) {
  bool found = false;
  for (auto& n : nodes) {
    if (n.id == id && n.kind == platform::MenuNode::Kind::item) {
      n.label = text;
      found = true;
    }
    found = relabel(n.children, id, text) || found;
  }
  return found;
}
bool set_checked(platform::MenuModel& nodes, const std::string& id, bool checked) {
  bool found = false;
  for (auto& n : nodes) {
    if (n.id == id && n.kind == platform::MenuNode::Kind::item && n.checkable) {
      n.checked = checked;
      found = true;
    }
    found = set_checked(n.children, id, checked) || found;
  }
  return found;
}
}  // namespace

Result<void> FakeWebShell::set_menu_item_label_impl(const std::string& label,
                                                    const std::string& item_id,
                                                    const std::string& text) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::set_menu_item_label, label, item_id + "=" + text);
  if (!r) return r;
  Window* w = find(label);
  if (!w->has_menu || !relabel(w->menu, item_id, text))
    return make_error("no menu item " + item_id);
  return {};
}

Result<void> FakeWebShell::set_menu_item_checked_impl(const std::string& label,
                                                      const std::string& item_id, bool checked) {
  std::lock_guard guard(lock_);
  auto r = record(OpKind::set_menu_item_checked, label,
                  item_id + "=" + (checked ? "checked" : "unchecked"));
  if (!r) return r;
  Window* w = find(label);
  if (!w->has_menu || !set_checked(w->menu, item_id, checked))
    return make_error("no checkable menu item " + item_id);
  return {};
}

bool FakeWebShell::set_tray_impl(const std::string& tooltip, const platform::MenuModel& menu) {
  std::lock_guard guard(lock_);
  ops_.push_back({OpKind::set_tray, "", tooltip});
  tray_menu_ = menu;
  return tray_host;
}

bool FakeWebShell::tray_available_impl() const {
  return tray_host;
}

int FakeWebShell::run_impl() {
  drain();
  return exit_status();
}

void FakeWebShell::exit_impl(int status) {
  std::lock_guard guard(lock_);
  ops_.push_back({OpKind::exit, "", std::to_string(status)});
  if (!exit_status_) exit_status_ = status;
}

void FakeWebShell::watch_termination_impl(bool) {}

void FakeWebShell::post_impl(std::function<void()> fn) {
  {
    std::lock_guard guard(lock_);
    if (queue_posts) {
      queue_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void FakeWebShell::off_ui_thread(const char* operation) const {
  ++off_ui_thread_calls_;
  ADD_FAILURE() << "FakeWebShell::" << operation
                << " called off the UI thread: window operations go through post()";
}

int FakeWebShell::off_ui_thread_calls() const {
  return off_ui_thread_calls_;
}

}  // namespace veltara::fakes
