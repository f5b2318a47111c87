// What a window shows before and around its page's first frame.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "local_server.hpp"
#include "shell_fixture.hpp"

// After the test framework: X11 defines macros (None...) that its headers use as names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace veltara::platform::gtk::testing {
namespace {

// Whether a person can see the window: mapped, and at least partly on the screen.
bool in_sight(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !gtk_widget_get_mapped(window) || !gdk_window_is_viewable(gdk)) return false;
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  GdkScreen* screen = gtk_widget_get_screen(window);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const int screen_w = gdk_screen_get_width(screen), screen_h = gdk_screen_get_height(screen);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return x < screen_w && y < screen_h && x + gdk_window_get_width(gdk) > 0 &&
         y + gdk_window_get_height(gdk) > 0;
}

// The colour the screen shows at (x, y) of the window.
uint32_t shown_pixel(GtkWidget* window, int x, int y) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XImage* image = XGetImage(display, GDK_WINDOW_XID(gtk_widget_get_window(window)), x, y, 1, 1,
                            AllPlanes, ZPixmap);
  if (!image) return 0xff000000u;  // not readable
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<uint32_t>(pixel & 0xffffff);
}

// Index of the first request for `path`, or the number of requests when there is none.
size_t first_request(const std::vector<std::string>& paths, const std::string& path) {
  return static_cast<size_t>(std::find(paths.begin(), paths.end(), path) - paths.begin());
}

TEST_F(ShellTest, AHiddenWindowsPageWaitsUntilTheVisiblePageHasPainted) {
  // The visible page's first frame after load-finished is held for 800 ms, then it reports it.
  pages["/splash.html"] =
      "<!DOCTYPE html><html><body><p>Démarrage</p><script>"
      "addEventListener('load', () => requestAnimationFrame(() => {"
      "  const end = Date.now() + 800; while (Date.now() < end) {}"
      "  fetch('/painted').catch(() => {});"
      "}));</script></body></html>";
  ASSERT_TRUE(shell->create_window(desc("main", /*visible=*/false)).ok());
  WindowSpec splash = desc("splashscreen");
  splash.page = "splash.html";
  ASSERT_TRUE(shell->create_window(splash).ok());
  ASSERT_TRUE(wait_loaded("main"));
  ASSERT_TRUE(wait_until(
      [&] { return first_request(requested_paths, "/painted") < requested_paths.size(); }));
  // The hidden window asked for its page only once the visible one had painted.
  EXPECT_LT(first_request(requested_paths, "/painted"),
            first_request(requested_paths, "/index.html"));
}

TEST_F(ShellTest, AWindowComesIntoSightWithItsPagesFirstFrame) {
  // The page paints itself orange over its background colour, and takes its time to do so.
  pages["/splash.html"] =
      "<!DOCTYPE html><html><body style='margin:0;background:#102030'>"
      "<div style='position:fixed;inset:0;background:#ff8000'></div><script>"
      "const end = Date.now() + 300; while (Date.now() < end) {}</script></body></html>";
  WindowSpec spec = desc("splashscreen");
  spec.page = "splash.html";
  spec.background = "#102030";
  ASSERT_TRUE(shell->create_window(spec).ok());
  GtkWidget* window = GTK_WIDGET(shell->native_window("splashscreen"));
  EXPECT_TRUE(shell->is_visible("splashscreen").value());
  // The first thing the screen shows of the window is the page itself.
  ASSERT_TRUE(wait_until([&] { return in_sight(window); }));
  EXPECT_EQ(shown_pixel(window, 250, 200), 0xff8000u);

  // Hidden and shown again: the same.
  ASSERT_TRUE(shell->hide("splashscreen").ok());
  ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_mapped(window); }));
  ASSERT_TRUE(shell->set_position("splashscreen", 40, 30).ok());
  ASSERT_TRUE(shell->show("splashscreen").ok());
  ASSERT_TRUE(wait_until([&] { return in_sight(window); }));
  EXPECT_EQ(shown_pixel(window, 250, 200), 0xff8000u);
  // Where it was asked to stand.
  EXPECT_EQ(shell->outer_position("splashscreen").value().x, 40);
  EXPECT_EQ(shell->outer_position("splashscreen").value().y, 30);
}

TEST_F(ShellTest, AFrameOfNothingButThePagesColourIsNotYetItsFirstFrame) {
  // The engine's first frames are the bare background; the content comes 400 ms later.
  pages["/splash.html"] =
      "<!DOCTYPE html><html><body style='margin:0;background:#102030'><script>"
      "setTimeout(() => { const d = document.createElement('div');"
      "  d.style.cssText = 'position:fixed;inset:0;background:#ff8000';"
      "  document.body.appendChild(d); }, 400);</script></body></html>";
  WindowSpec spec = desc("splashscreen");
  spec.page = "splash.html";
  spec.background = "#102030";
  ASSERT_TRUE(shell->create_window(spec).ok());
  GtkWidget* window = GTK_WIDGET(shell->native_window("splashscreen"));
  ASSERT_TRUE(wait_until([&] { return in_sight(window); }));
  EXPECT_EQ(shown_pixel(window, 250, 200), 0xff8000u);
}

TEST_F(ShellTest, AWindowShownWhileItsNextPageLoadsComesIntoSightWithThatPage) {
  // The page it leaves has content of its own (black text); the one it goes to paints orange, and
  // the server holds it until it is released.
  LocalServer server(std::map<std::string, std::string>{
      {"/page.html",
       "<!DOCTYPE html><html><body style='margin:0;background:#102030'>"
       "<div style='position:fixed;inset:0;background:#ff8000'></div></body></html>"}});
  ASSERT_GT(server.port(), 0);
  WindowSpec spec = desc("main");
  spec.background = "#102030";
  ASSERT_TRUE(shell->create_window(spec).ok());
  GtkWidget* window = GTK_WIDGET(shell->native_window("main"));
  ASSERT_TRUE(wait_until([&] { return saw("main", WindowEventKind::first_frame); }));
  ASSERT_TRUE(shell->hide("main").ok());
  ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_mapped(window); }));
  ASSERT_TRUE(shell->set_position("main", 40, 30).ok());
  window_events.clear();

  // As at start-up: the next page is asked for, then the window is shown.
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/slow";
  ASSERT_TRUE(shell->load_url("main", url).ok());
  ASSERT_TRUE(shell->show("main").ok());
  ASSERT_TRUE(wait_until([&] { return server.slow_requested(); }));
  // While the new page is held, the page left behind is no first frame of it: the window waits,
  // not even mapped (its first drawing would make the engine wait for its web process), and
  // counts as shown.
  EXPECT_FALSE(
      wait_until([&] { return gtk_widget_get_mapped(window); }, std::chrono::milliseconds(400)));
  EXPECT_FALSE(in_sight(window));
  EXPECT_FALSE(saw("main", WindowEventKind::first_frame));
  const auto shown = shell->is_visible("main");
  ASSERT_TRUE(shown.ok());
  EXPECT_TRUE(*shown);

  server.release_slow();
  ASSERT_TRUE(wait_until([&] { return in_sight(window); }));
  // On a loaded machine the X server may show the window a moment before the toolkit's drawing.
  wait_until([&] { return shown_pixel(window, 250, 200) == 0xff8000u; }, std::chrono::seconds(3));
  EXPECT_EQ(shown_pixel(window, 250, 200), 0xff8000u);
  ASSERT_TRUE(wait_until([&] { return saw("main", WindowEventKind::first_frame); }));
}

TEST_F(ShellTest, AWindowThatKeepsItsPictureShowsItAndNotItsPage) {
  // A picture of an orange page, then a window shown with it whose own page is blue.
  pages["/orange.html"] =
      "<!DOCTYPE html><html><body style='margin:0;background:#ff8000'></body></html>";
  pages["/blue.html"] =
      "<!DOCTYPE html><html><body style='margin:0;background:#0000ff'></body></html>";
  WindowSpec first = desc("splashscreen");
  first.page = "orange.html";
  ASSERT_TRUE(shell->create_window(first).ok());
  ASSERT_TRUE(wait_until([&] { return saw("splashscreen", WindowEventKind::first_frame); }));
  const auto folder =
      std::filesystem::temp_directory_path() / ("veltara-kept-picture-" + std::to_string(getpid()));
  // Removed at the end, whatever happens.
  const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)>
      removed(&folder, [](const std::filesystem::path* path) {
        std::error_code ignored;
        std::filesystem::remove_all(*path, ignored);
      });
  const auto file = folder / "picture.png";
  ASSERT_TRUE(shell->save_picture("splashscreen", file, "tag").ok());
  ASSERT_TRUE(shell->close("splashscreen").ok());
  ASSERT_TRUE(wait_until([&] { return !shell->has_window("splashscreen"); }));
  ASSERT_TRUE(shell->read_picture(file).ok());
  window_events.clear();

  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "replaced by the page");
    WindowSpec spec = desc(kept ? "kept" : "replaced");
    spec.page = "blue.html";
    spec.at_once = true;
    spec.picture = file.string();
    if (kept) {
      ASSERT_TRUE(shell->read_picture(file).ok());
    }
    ASSERT_TRUE(shell->create_window(spec).ok());
    if (kept) {
      ASSERT_TRUE(shell->keep_picture(spec.label).ok());
    }
    GtkWidget* window = GTK_WIDGET(shell->native_window(spec.label));
    ASSERT_TRUE(wait_loaded(spec.label));
    // Time enough for the page to paint: the one that is not kept does.
    const bool painted = wait_until([&] { return saw(spec.label, WindowEventKind::first_frame); },
                                    std::chrono::milliseconds(kept ? 1500 : 20000));
    EXPECT_EQ(painted, !kept);
    ASSERT_TRUE(wait_until([&] { return in_sight(window); }));
    const uint32_t expected = kept ? 0xff8000u : 0x0000ffu;
    wait_until([&] { return shown_pixel(window, 250, 200) == expected; }, std::chrono::seconds(3));
    EXPECT_EQ(shown_pixel(window, 250, 200), expected);
  }
}

TEST_F(ShellTest, TheWindowSystemFillsAWindowWithItsPagesColourBeforeTheToolkitDraws) {
  WindowSpec spec = desc("splashscreen");
  spec.background = "#ff0000";
  ASSERT_TRUE(shell->create_window(spec).ok());
  GtkWidget* window = GTK_WIDGET(shell->native_window("splashscreen"));
  ASSERT_TRUE(wait_until([&] { return in_sight(window); }));
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const ::Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
  // Black drawn over the window by hand, then the window system's own fill, read back before the
  // toolkit can draw again: what the screen shows between a mapping and the toolkit's first draw.
  GC gc = XCreateGC(display, xid, 0, nullptr);
  XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
  XFillRectangle(display, xid, gc, 0, 0, 20, 20);
  XFreeGC(display, gc);
  XClearArea(display, xid, 0, 0, 20, 20, False);
  XImage* image = XGetImage(display, xid, 10, 10, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  EXPECT_EQ(pixel & 0xffffff, 0xff0000u);
}

}  // namespace
}  // namespace veltara::platform::gtk::testing
