#include "platform/page_state.hpp"

#include <climits>
#include <cmath>
#include <random>

#include "platform/callback_guard.hpp"

namespace veltara::platform {

Error unknown_window(const std::string& label) {
  return make_error("window not found: " + label);
}

Result<void> check_inner_size(const std::string& label, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
    return make_error("invalid window size for " + label);
  }
  return {};
}

Result<void> check_zoom(double factor) {
  if (!std::isfinite(factor) || factor <= 0) return make_error("invalid zoom factor");
  return {};
}

std::string embedded_page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kEmbeddedOrigin) + "/" + std::string(page);
}

std::string new_document_token() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string token;
  token.reserve(kDocumentTokenLength);
  while (token.size() < kDocumentTokenLength) {
    uint32_t bits = random();
    for (int i = 0; i < 8 && token.size() < kDocumentTokenLength; ++i, bits >>= 4) {
      token += kDigits[bits & 0xF];
    }
  }
  return token;
}

bool token_matches(std::string_view message, std::string_view token) {
  if (token.size() != kDocumentTokenLength || message.size() < kDocumentTokenLength) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < kDocumentTokenLength; ++i) {
    difference |= static_cast<unsigned char>(message[i] ^ token[i]);
  }
  return difference == 0;
}

// --- windows ------------------------------------------------------------------------------------

Result<void> PageStates::check_new_window(const WindowSpec& spec) const {
  if (spec.label.empty()) return make_error("empty window label");
  if (pages_.contains(spec.label)) return make_error("a window labelled " + spec.label + " exists");
  if (spec.width <= 0 || spec.height <= 0) {
    return make_error("invalid window size for " + spec.label);
  }
  if (!spec.web_process_of.empty() && !pages_.contains(spec.web_process_of)) {
    return make_error("no window labelled " + spec.web_process_of + " to share a web process with");
  }
  return {};
}

bool PageStates::add_window(const std::string& label, std::string url, bool visible) {
  Page& page = pages_[label];
  page = Page{};
  if (!visible) page.deferred_url = std::move(url);
  return visible;
}

void PageStates::remove_window(const std::string& label) {
  pages_.erase(label);
}

PageStates::Page* PageStates::find(const std::string& label) {
  auto it = pages_.find(label);
  return it == pages_.end() ? nullptr : &it->second;
}

const PageStates::Page* PageStates::find(const std::string& label) const {
  auto it = pages_.find(label);
  return it == pages_.end() ? nullptr : &it->second;
}

// --- first loads of hidden windows --------------------------------------------------------------

bool PageStates::has_deferred_loads() const {
  for (const auto& [label, page] : pages_) {
    if (!page.deferred_url.empty()) return true;
  }
  return false;
}

bool PageStates::is_deferred(const std::string& label) const {
  const Page* page = find(label);
  return page != nullptr && !page->deferred_url.empty();
}

std::vector<std::pair<std::string, std::string>> PageStates::take_deferred_loads() {
  std::vector<std::pair<std::string, std::string>> loads;
  for (auto& [label, page] : pages_) {
    if (page.deferred_url.empty()) continue;
    loads.emplace_back(label, std::exchange(page.deferred_url, std::string()));
  }
  return loads;
}

void PageStates::cancel_deferred_load(const std::string& label) {
  if (Page* page = find(label)) page->deferred_url.clear();
}

// --- load events --------------------------------------------------------------------------------

void PageStates::load_started(const std::string& label) {
  Page* page = find(label);
  if (page == nullptr) return;
  // The document shown is on its way out: its calls are refused from here on.
  page->loaded = false;
  page->navigating = true;
}

std::string PageStates::load_committed(const std::string& label, std::string origin,
                                       std::string url) {
  Page* page = find(label);
  if (page == nullptr) return {};
  page->url = std::move(url);
  // The new document gets a token of its own: calls still arriving from the previous document,
  // possibly from another engine process, carry the old one and are refused.
  page->origin = std::move(origin);
  page->token = new_document_token();
  page->navigating = false;
  // Judged before the document can send a call or receive an event. It still gets its token,
  // so that its calls are answered (with a refusal) instead of waiting forever.
  page->admitted = admit(label, page->origin);
  return page->token;
}

std::vector<PageEvent> PageStates::load_finished(const std::string& label) {
  Page* page = find(label);
  if (page == nullptr) return {};
  // After a navigation that failed before its commit, the previous document is still shown.
  page->navigating = false;
  page->loaded = true;
  std::vector<PageEvent> pending = std::exchange(page->pending, {});
  if (pending.empty() || !events_allowed(label, *page)) return {};
  return pending;
}

std::vector<std::string> PageStates::take_scripts(const std::string& label) {
  Page* page = find(label);
  if (page == nullptr || !page->loaded) return {};
  return std::exchange(page->scripts, {});
}

bool PageStates::script(const std::string& label, const std::string& script) {
  Page* page = find(label);
  if (page == nullptr || page->loaded) return true;
  page->scripts.push_back(script);
  return false;
}

std::string PageStates::web_process_ended(const std::string& label) {
  Page* page = find(label);
  if (page == nullptr) return {};
  // Nothing of the document is left to restore, should a load now end without a commit; calls
  // still on their way from it carry a token no document has.
  page->origin.clear();
  page->token.clear();
  page->admitted = false;
  page->navigating = true;
  page->loaded = false;
  return std::exchange(page->url, std::string());
}

bool PageStates::admit(const std::string& label, const std::string& origin) const {
  auto check = document_check_;  // the check may replace itself
  if (!check || origin.empty()) return true;
  return guarded([&] { return check(label, origin); }, false);
}

// --- questions ----------------------------------------------------------------------------------

bool PageStates::events_allowed(const std::string& label, const Page& page) const {
  const std::string origin = page.current_origin();
  if (origin.empty() || !page.admitted) return false;
  auto filter = event_filter_;
  if (!filter) return origin == kEmbeddedOrigin;
  return guarded([&] { return filter(label, origin); }, false);
}

Result<std::string> PageStates::committed_origin(const std::string& label) const {
  const Page* page = find(label);
  if (page == nullptr) return unknown_window(label);
  return page->current_origin();
}

bool PageStates::trusted(const std::string& label) const {
  const Page* page = find(label);
  return page != nullptr && events_allowed(label, *page);
}

Result<void> PageStates::check_trusted_script(const std::string& label) const {
  const Page* page = find(label);
  if (page == nullptr) return unknown_window(label);
  if (!events_allowed(label, *page)) {
    return make_error("scripts are not run in the page of window " + label);
  }
  return {};
}

Result<bool> PageStates::emit(const std::string& label, PageEvent event) {
  Page* page = find(label);
  if (page == nullptr) return unknown_window(label);
  if (!page->loaded) {
    // Whether the page may have it is decided when it has loaded.
    page->pending.push_back(std::move(event));
    return false;
  }
  if (!events_allowed(label, *page)) {
    return make_error("events are not delivered to the page of window " + label);
  }
  return true;
}

void PageStates::stamp(const std::string& label, std::string_view token,
                       ScriptMessage& message) const {
  message.window_label = label;
  const Page* page = find(label);
  // A call from any document but the committed one, or from one that is navigating away, has no
  // known origin.
  if (page == nullptr || !token_matches(token, page->token)) return;
  message.origin = page->current_origin();
  if (!message.origin.empty()) message.url = page->url;
  message.admitted = page->admitted;
}

std::string PageStates::token(const std::string& label) const {
  const Page* page = find(label);
  return page == nullptr ? std::string() : page->token;
}

}  // namespace veltara::platform
