// A window that comes into sight with its page's first frame.
//
// WebKit paints nothing for a view whose window is not mapped, and from a window's mapping until
// the page's first frame the screen shows the window's background. Where the window system allows
// it, the window is mapped out of sight instead and comes into sight once the engine has a frame
// of the page to draw:
//   - on a composited screen, fully transparent until then;
//   - on an X screen without a window manager (nothing would move the window back), outside the
//     screen until then, and moved into place with its frame drawn before anyone can see it.
// Elsewhere (a window manager without a compositor) the window is shown at once, in its page's
// background colour until the first frame. A page that has no frame after kFirstFrameWait is
// shown as it is.
//
// A window shown while the page asked for it has no document yet (navigating()) is shown once the
// document commits, or the navigation ends without one, or after kFirstFrameWait.
//
// Whichever way the window came into sight, the first frame of every document committed in it is
// reported once, when the window is mapped and the engine has that frame to draw.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltara::platform::gtk {

// How long after its document commits a window's first frame is awaited: a window waiting out of
// sight is then shown as it is, and the windows created hidden load their pages all the same.
inline constexpr std::chrono::milliseconds kFirstFrameWait{5000};

class FirstFrame {
 public:
  // `painted` is called on the first frame of each committed document; it may destroy the window.
  FirstFrame(GtkWidget* window, WebKitWebView* view, std::function<void()> painted);
  ~FirstFrame();
  FirstFrame(const FirstFrame&) = delete;
  FirstFrame& operator=(const FirstFrame&) = delete;

  // Shows the window, out of sight until its page has a frame where the window system allows;
  // while a page asked for has no document yet, once it has.
  void show();
  // Shown, or to be shown once its page has a document.
  bool showing() const;
  // A new page was asked for: until it commits, what the view shows is the previous document's,
  // whose frame is not the new page's first, and a window shown meanwhile waits.
  void navigating();
  // Once the window is hidden: a window that was waiting out of sight is put back where it was to
  // appear, and one waiting for its document is no longer to be shown.
  void hidden();
  // While the window waits out of sight: moves where it will come into sight (true), or false
  // when the window is not waiting out of sight (move it as usual).
  bool move(int x, int y);
  // While the window waits out of sight: where it will come into sight.
  std::optional<GdkPoint> place() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veltara::platform::gtk
