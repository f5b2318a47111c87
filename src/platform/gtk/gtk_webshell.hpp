#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/webshell.hpp"

// Forward declarations, so that users of the shell need not compile against GTK.
// NOLINTBEGIN(bugprone-reserved-identifier): the toolkits' own struct tags
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkMenu GtkMenu;
typedef struct _WebKitWebView WebKitWebView;
// NOLINTEND(bugprone-reserved-identifier)

namespace veltara::platform::gtk {

// The web-view shell on GTK 3 and WebKitGTK 4.1.
//
// One WebKitWebContext serves every window. Embedded pages are served under the "veltara" URI
// scheme (veltara://app/<path>) by the asset handler. Every page gets, at document start in its
// top frame, the frozen `window.veltaraShell` (see platform/page_script.hpp).
//
// Events sent with emit_to() while the window's current page is still loading are queued and
// handed over when that page has finished loading, so listeners registered by the page's own
// scripts receive them; a new navigation starts a new wait. Events sent to a loaded page whose
// listeners are not registered yet are not kept. The event filter is asked when the event is
// handed over: queued events that the loaded page may not have are dropped.
//
// Command calls (veltaraShell.invoke). WebKit does not say which frame posted a script message,
// and the web view's URI is the requested one until a load commits. So:
// - the message handler exists only in a private script world, where the shell injects a relay
//   into the top frame alone; the page's interface hands requests to it as DOM events on the
//   document. Frames, and the page's own scripts, never reach the handler itself;
// - each window has its own user-content manager, so a message names its window;
// - each window tracks its committed origin: set when a load commits, cleared as soon as a
//   navigation starts, restored when a navigation fails before its commit;
// - each committed document receives a fresh token in the private world and every message
//   carries it: a message from any other document (one navigating away, one still alive in
//   another web process after a process swap) gets no origin.
// Replies return through WebKit's reply channel of the message, to the document that sent it.
// They are plain text, parsed with JSON.parse in the page.
//
// The rules above that do not depend on WebKit (waiting events, committed origins and tokens, the
// document check, hidden windows' first loads, argument checks) are WebShell's front's and
// platform::PageStates', which the in-memory fake runs too. Every callback from GTK, GLib or WebKit
// into the shell runs inside a catch-all (platform/callback_guard.hpp): an exception is reported on
// the console and never unwinds through the toolkit's C frames.
struct GtkWebShellOptions {
  // Where the browser engine keeps the pages' per-user data (local storage, cookies) and its
  // cache. Empty: WebKit's own folders, named after the program.
  std::string data_directory;
  std::string cache_directory;
  // Keeps nothing on disk at all (for tests).
  bool ephemeral = false;
  // The product name reported to the window system (program name and WM_CLASS). Empty: the
  // executable's file name.
  std::string program_name;
  // Image files of the application's icon at several sizes: the default icon of every window.
  std::vector<std::string> icon_files;
  // Runs the pages' web processes in the browser engine's sandbox (bubblewrap: no view of the
  // user's files, no network of their own), where this system can run it; see sandbox_off().
  bool sandbox = true;
  // The display servers to try, in order ("x11,wayland"), as gdk_set_allowed_backends takes
  // them; a GDK_BACKEND in the environment still wins. Empty: the toolkit's own order.
  std::string display_backends;
};

class GtkWebShell : public WebShell {
 public:
  // Initialises GTK on the calling thread, which becomes the UI thread. Fails when no display
  // can be opened.
  static Result<std::unique_ptr<GtkWebShell>> create(const GtkWebShellOptions& options = {});
  // The same, letting GTK take its own options (--display...) out of the command line.
  static Result<std::unique_ptr<GtkWebShell>> create(int* argc, char*** argv,
                                                     const GtkWebShellOptions& options = {});

  // The toolkit objects behind a window, for code of this platform layer (and its tests) that
  // needs more than the neutral interface. Null when the label is unknown.
  virtual GtkWindow* native_window(const std::string& label) const = 0;
  virtual WebKitWebView* native_web_view(const std::string& label) const = 0;
  // The tray's menu; null before set_tray().
  virtual GtkMenu* native_tray_menu() const = 0;

  // The display server the windows live on: "x11", "wayland" or the toolkit's name for another.
  virtual std::string window_system() const = 0;

  // Waits until the display server has carried out everything the windows asked of it so far:
  // what has been drawn is then on the screen, or in a compositor's hands.
  virtual void sync_display() = 0;

  // The tray icon: an icon-theme name or an absolute file path. Takes effect at set_tray().
  virtual void set_tray_icon(const std::string& icon) = 0;

  // Empty while the pages' web processes run in the browser engine's sandbox; otherwise why they
  // run without it. Asked for, the sandbox is tried before the first web view exists (see
  // web_sandbox.hpp): where it cannot start, the pages still show, unsandboxed, rather than the
  // engine ending the program. The engine starts with the first web view (a window created to
  // show at once is drawn before it), or when this is asked.
  virtual const std::string& sandbox_off() = 0;

 protected:
  GtkWebShell() = default;
};

}  // namespace veltara::platform::gtk
