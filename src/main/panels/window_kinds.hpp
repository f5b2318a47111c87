#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "main/bridge/dispatcher.hpp"
#include "main/common/backend_address.hpp"
#include "platform/webshell.hpp"

// The kinds of window the application opens, one row each. Start-up creates its windows from
// these rows, the bridge's access rule asks them whether a window's pages may call commands and
// receive events, and the panel commands take their slots from them. A new kind of window starts
// with a row here.
namespace veltara::panels {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kSplashLabel = "splashscreen";
inline constexpr std::array<const char*, 4> kPanelSlots = {"panneau-1", "panneau-2", "panneau-3",
                                                           "panneau-4"};

struct WindowKind {
  std::span<const char* const> labels;  // the labels its windows carry
  // An embedded page, or an address; nullptr when chosen at start-up (the splash page follows the
  // edition and the language).
  const char* page;
  bool embedded;      // the page is served from inside the executable
  const char* title;  // nullptr: the edition's name
  int width;          // inner size when created, logical pixels
  int height;
  bool visible;  // shown as soon as created
  bool decorations;
  bool resizable;
  bool centered;
  // Pages of the backend's origin, in the window's top frame, may call the commands and receive
  // the events. Embedded pages receive events in any window.
  bool calls_commands;
};

inline constexpr std::array<const char*, 1> kMainLabels = {kMainLabel};
inline constexpr std::array<const char*, 1> kSplashLabels = {kSplashLabel};

// The backend's page, loaded once the backend answers; hidden until then, and frameless: the page
// draws its own title bar and calls the window controls.
inline constexpr WindowKind kMainWindow{.labels = kMainLabels,
                                        .page = "index.html",
                                        .embedded = true,
                                        .title = "Veltara Lite",
                                        .width = 1400,
                                        .height = 900,
                                        .visible = false,
                                        .decorations = false,
                                        .resizable = true,
                                        .centered = true,
                                        .calls_commands = true};
// Shown from the first moment until the main window takes over.
inline constexpr WindowKind kSplashWindow{.labels = kSplashLabels,
                                          .page = nullptr,
                                          .embedded = true,
                                          .title = nullptr,
                                          .width = 500,
                                          .height = 400,
                                          .visible = true,
                                          .decorations = false,
                                          .resizable = false,
                                          .centered = true,
                                          .calls_commands = false};
// Detached panels on the backend's panel page (the panels ride in its query): created hidden, then
// sized and placed, then shown; placed where the window system puts new windows.
inline constexpr WindowKind kPanelWindow{.labels = kPanelSlots,
                                         .page = backend_address::kPanelPageUrl.c_str(),
                                         .embedded = false,
                                         .title = "Veltara",
                                         .width = 520,
                                         .height = 760,
                                         .visible = false,
                                         .decorations = true,
                                         .resizable = true,
                                         .centered = false,
                                         .calls_commands = true};

inline constexpr std::array<const WindowKind*, 3> kWindowKinds = {&kMainWindow, &kSplashWindow,
                                                                  &kPanelWindow};

// The embedded page a window shows when its interface stopped: its engine process ended too
// often in a row, or its page could not be loaded again. It offers to reload the page or to quit,
// and, in frameless windows, the window controls of a title bar.
inline constexpr const char* kStoppedPage = "stopped.html";
// What that page may call from the top frame of a window of any kind above: the window controls
// of its title bar, reloading the window's page, and quitting. The last two are its own: no
// other page may call them.
inline constexpr std::array<const char*, 6> kStoppedPageCommands = {
    "window.minimize", "window.toggle_maximize",
    "window.close",    "window.start_dragging",
    "page.reload",     "app.quit"};
inline constexpr std::array<const char*, 2> kStoppedPageOwnCommands = {"page.reload", "app.quit"};

// Whether a URL is the stopped page's (with any query or fragment).
bool is_stopped_page(std::string_view url);

// The kind of the window with this label; nullptr for a label that no kind has.
const WindowKind* window_kind(std::string_view label);

// Whether the backend's pages in this window may call commands and receive events.
bool may_call_commands(std::string_view label);

// The access rule of the command bridge over these window kinds.
const bridge::AccessRule& access_rule();

// The creation spec of a window of this kind; where the row leaves the page or the title open,
// the caller sets them.
platform::WindowSpec window_spec(const WindowKind& kind, const std::string& label);

}  // namespace veltara::panels
