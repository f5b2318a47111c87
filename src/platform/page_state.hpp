#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/webshell.hpp"

namespace veltara::platform {

// --- argument checks every web-view shell makes before it touches its toolkit -----------------

Error unknown_window(const std::string& label);
// Refuses a size that is zero or beyond what a toolkit takes (logical pixels).
Result<void> check_inner_size(const std::string& label, uint32_t width, uint32_t height);
// Refuses a zoom factor that is not a finite positive number.
Result<void> check_zoom(double factor);
// The URL of an embedded page ("index.html" -> "veltara://app/index.html").
std::string embedded_page_url(std::string_view page);

// Every document gets a token of this many hexadecimal digits when its load commits.
inline constexpr size_t kDocumentTokenLength = 32;

// An event waiting for a page.
struct PageEvent {
  std::string name;
  std::string payload_json;
};

// The windows' top-level pages as the bridge and the events see them: the rules of a web-view
// shell that do not depend on its browser engine. A shell reports its engine's load events here
// and asks before it runs a script, hands over an event or answers a call; the GTK shell and the
// in-memory fake run this same code. Not thread-safe: the shell's UI thread owns it.
//
// - The committed document: its origin and token are set when a load commits, the origin is
//   cleared as soon as a navigation starts and restored when that navigation ends without a new
//   commit (it failed before it): calls and events never reach a document on its way out.
// - The document check judges each committed document once, before it can call commands or
//   receive events. A refused document still gets its token, so that its calls are answered.
// - Events sent while the current page loads wait, and are judged when the page has loaded:
//   events that the loaded page may not have are dropped. A new navigation starts a new wait.
// - A window created hidden does not load its first page at once (see take_deferred_loads).
class PageStates {
 public:
  using EventFilter = WebShell::EventFilter;
  using DocumentCheck = WebShell::DocumentCheck;

  // Without a filter, events reach the embedded pages only.
  void set_event_filter(EventFilter filter) { event_filter_ = std::move(filter); }
  // Without a check, every document is admitted.
  void set_document_check(DocumentCheck check) { document_check_ = std::move(check); }

  // --- windows ---
  // Refuses an empty label, a label already taken and a size that is not positive.
  Result<void> check_new_window(const WindowSpec& spec) const;
  // Starts following a new window's page. True when its first page is to load now; false when
  // it waits, for a hidden window.
  bool add_window(const std::string& label, std::string url, bool visible);
  void remove_window(const std::string& label);
  bool contains(const std::string& label) const { return pages_.contains(label); }

  // --- the first loads of hidden windows ---
  // A hidden window's first page loads when the window is shown, when another page has been
  // painted, or after a while, whichever comes first (the shell decides when): its engine then
  // does not compete with the page the user is waiting for.
  bool has_deferred_loads() const;
  bool is_deferred(const std::string& label) const;
  // The windows whose first page waits, with its URL, in label order. They wait no more.
  std::vector<std::pair<std::string, std::string>> take_deferred_loads();
  // Another page is loaded in the window: its first page waits no more.
  void cancel_deferred_load(const std::string& label);

  // --- the engine's load events of a window's top frame ---
  void load_started(const std::string& label);
  // The new document's origin ("" when its URL has none) and URL. Returns the token its calls
  // carry.
  std::string load_committed(const std::string& label, std::string origin, std::string url = {});
  // Returns the events that waited, when the loaded page may have them; they wait no more.
  std::vector<PageEvent> load_finished(const std::string& label);
  // The scripts that waited for the page, in the order they came; they wait no more. Asked once
  // the page has loaded (after load_finished).
  std::vector<std::string> take_scripts(const std::string& label);

  // --- the engine process of a window's page ended ---
  // The document is gone with it: no call of it is answered as its own any more (its token is
  // dropped), and events wait for the next document to load. Returns the URL the document had
  // committed ("" when it had none).
  std::string web_process_ended(const std::string& label);

  // --- questions ---
  // The committed document's origin; "" while unknown or while the window navigates.
  Result<std::string> committed_origin(const std::string& label) const;
  // Whether the page may receive events and trusted scripts: its document was admitted and the
  // event filter accepts its origin.
  bool trusted(const std::string& label) const;
  // Fails when scripts may not run in the window's page (see trusted()).
  Result<void> check_trusted_script(const std::string& label) const;
  // A script for the window's page: true when it is to run now (or the window is unknown);
  // false when it waits for the page that is loading, or has yet to load, and runs once that page
  // has loaded. Run at once, a script would reach the document on its way out, or none: a
  // navigation it starts would then be overtaken by the load under way.
  bool script(const std::string& label, const std::string& script);
  // An event for the window's page: true when it is to be handed over now, false when it waits
  // for the page to load; fails when the loaded page may not have it.
  Result<bool> emit(const std::string& label, PageEvent event);
  // A call from a window's page: the message gets the committed document's origin, URL and
  // verdict when it carries that document's token, and stays without an origin otherwise.
  void stamp(const std::string& label, std::string_view token, ScriptMessage& message) const;
  // The committed document's token; "" before the first commit.
  std::string token(const std::string& label) const;

 private:
  struct Page {
    std::string origin;
    std::string url;
    std::string token;
    bool navigating = true;
    bool admitted = false;
    bool loaded = false;
    std::vector<PageEvent> pending;
    std::vector<std::string> scripts;  // waiting for the page to load
    std::string deferred_url;          // a hidden window's first page, not loaded yet
    std::string current_origin() const { return navigating ? std::string() : origin; }
  };
  Page* find(const std::string& label);
  const Page* find(const std::string& label) const;
  bool admit(const std::string& label, const std::string& origin) const;
  bool events_allowed(const std::string& label, const Page& page) const;

  std::map<std::string, Page> pages_;
  EventFilter event_filter_;
  DocumentCheck document_check_;
};

// A fresh document token: kDocumentTokenLength random hexadecimal digits.
std::string new_document_token();
// Compares the start of a message with a document's token without stopping at the first
// difference.
bool token_matches(std::string_view message, std::string_view token);

}  // namespace veltara::platform
