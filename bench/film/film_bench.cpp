// Film benchmark: what a person sees on the whole screen from the moment the application is
// started until its main window has shown the backend's page for 2 s, under the window systems the
// shell meets, quiet and on a loaded machine, against a minimal WebKitGTK program showing the
// splash page, filmed the same way in the same run.
//
//   bench_film [starts] --stage DIR [--short] [--configs LIST] [--period MS] [--dump DIR]
//       DIR: the installed application (cmake --install <build> --prefix DIR). Runs as root with
//       no display of its own: it starts its own X servers. Needs the port 8001 (run it in a
//       private loopback: unshare --net). `starts` counted starts per configuration (default
//       10), each configuration after one uncounted start of each program; --short: the first
//       configuration, one counted start, no uncounted baseline (CI: proves that it builds and
//       runs). LIST: comma-separated among bare, bare-loaded, openbox, openbox-loaded,
//       composited, composited-loaded (the default: these six), weston, weston-loaded.
//       --period: the shortest time between two captures (default 16 ms, a frame at 60 Hz; 0:
//       back to back, which is a busy loop of its own: a capture takes well under a millisecond
//       here, and the shell's times grew 1.3-2x).
//       --dump: the screen at each change of what it shows, as PPM files (half size).
//   bench_film --child page URI W H hide-status|as-is     the reference and baseline program
//
// Window systems. The references are taken first, in an Xvfb of their own. Each configuration
// gets an Xvfb of its own (1920x1080x24, a free display number from :90 up, a private cookie), a
// session bus of its own (the engine's accessibility client pointed at it, as scripts/bench.sh
// does), and: "bare" nothing else; "openbox" the openbox window manager; "composited" openbox and
// the xcompmgr compositor. "-loaded": two busy loops
// (`sh -c 'while :; do :; done'`) run beside it. The desktop is painted one colour no page uses
// (the root window's background and the root pixmap a compositor draws under the windows).
//
// Wayland (named only: --configs weston,weston-loaded). weston's headless back end with its pixman
// renderer (1920x1080, desktop-shell without panel or animations, the desktop in the same colour),
// started with --debug so that a client may use its screenshooter, a private XDG_RUNTIME_DIR,
// GDK_BACKEND=wayland. A capture is the whole output copied by the compositor into shared memory
// on its next repaint (wayland_shooter.hpp): slower than on X (see the report's "a capture
// every"). There is no window tree to ask: the application's window is the bounding box of the
// pixels that are not the desktop's colour, judged as the splash when narrower than 1000 px (two
// windows side by side are judged as one, which then shows "other"; a capture with 100 000 or more
// white or light grey pixels counts as blank all the same).
//
// Capture. From the fork of the program, the root window is taken with XShmGetImage as fast as
// the period allows; with each capture the window tree (XQueryTree, each top-level window's
// attributes, and under the compositor its _NET_WM_WINDOW_OPACITY) says which windows are mapped
// where. A capture's time is the middle of its XShmGetImage call, from the fork. No frame is kept:
// each capture is judged at once.
//
// Judging a capture. The application's windows are the mapped top-level windows of at least
// 100 x 100 (the display is the benchmark's own), taken from the top of the stack down; what a
// window above covers, and what is off the screen, is left out of the windows below. A window
// fully transparent under the compositor (opacity 0) is not seen. A window whose seen pixels
// are >= 97% the desktop colour is not drawn yet. A window narrower than 1000 px is judged
// against the splash (French, status line hidden), a wider one (its top 450 rows) against the
// backend's page and the loader page below its menu bar, by the rules of bench/common/pictures.hpp
// (97% of the pixels and 90% of the page's ink within 40 levels). Each is then one of:
//   splash         the splash's content (any window of the splash's size that looks like it,
//                  a native picture of it included)
//   main page      the backend's page in the main window (or the page as the uncounted start of
//                  that configuration ended on: the demo page fills itself in through the bridge)
//   loader         the loader page in the main window (white, "Loading Veltara..." in a corner:
//                  counted as blank too)
//   page colour    >= 97% of its pixels the page's background colour
//   blank          >= 97% of its pixels (below the menu bar) light neutral colours, white or the
//                  toolkit's greys, other than the page's own: must never happen
//   other          anything else (half-painted, black...)
// The window tree is read just before the screen: at a mapping or a resize the window a region
// is judged as can lag the pixels by one capture (the verdict stays the pixels').
// The capture is "empty" when no window of the application is drawn, and otherwise named after
// the furthest of its windows (main page, splash, loader, page colour, other, blank); a capture in
// which any window is blank (or on the loader page) counts as blank whatever else it shows.
//
// The start-up trace. The shell echoes its start-up trace (boot.log, docs/platform.md) on standard
// error as "[BOOT] [    T ms] key", T from the shell's main(). The driver reads the program's
// output through a pipe and stamps each line on arrival; the shell's start in the driver's clock
// is the earliest arrival minus its T (a line arrives after it is written, never before), and
// `server_ready` and `main_window_shown` are placed at that start plus their T.
//
// Figures per configuration, over the counted starts: from the fork, the first capture with a
// window of the application drawn (the splash visible, whatever it shows) and the first with the
// splash's content, median and 90th percentile; the longest stretch of empty screen between the
// first drawn capture and the first main-page capture (from the first empty capture to the next
// capture that is not empty); the main page's first capture minus server_ready, median; the blank
// captures. The baseline (--child page on the splash page, status shown, in an undecorated
// 500 x 400 window, the same scheme handler the reference uses) is filmed the same way; its first
// drawn capture and its first splash capture are the ratios' denominators. A run ends 2 s after
// the main page's first capture (the baseline: 300 ms after its first splash capture), 30 s at
// most.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_row.hpp"
#include "pictures.hpp"
#include "platform/posix/http.hpp"
#include "programs.hpp"
#include "wayland_shooter.hpp"

namespace fs = std::filesystem;
using bench::Image;
using bench::monotonic_ns;
using bench::Reference;

namespace {

constexpr int kSplashW = 500, kSplashH = 400;
constexpr int kMainW = 1400, kMainH = 900;
constexpr int kMainRows = 450;   // the main window's top rows, where both pages have their content
constexpr int kSmallMax = 1000;  // narrower: judged as the splash
constexpr uint32_t kDesktop = 0x10e010;  // a green no page uses
constexpr long long kMs = 1'000'000;
constexpr long long kAfterMainMs = 2000;
constexpr long long kAfterBaselineMs = 300;
constexpr long long kRunMaxMs = 30000;

// SIGINT or SIGTERM: the run stops and everything it started is ended.
volatile sig_atomic_t interrupted = 0;

// ---- what a capture shows
// ------------------------------------------------------------------------

enum class Seen { empty, blank, other, colour, loader, splash, main_page };

const char* name(Seen s) {
  switch (s) {
    case Seen::empty:
      return "empty";
    case Seen::blank:
      return "blank";
    case Seen::other:
      return "other";
    case Seen::colour:
      return "page-colour";
    case Seen::loader:
      return "loader";
    case Seen::splash:
      return "splash";
    default:
      return "main-page";
  }
}

struct References {
  Reference splash, loader, backend;
  // From the configuration's uncounted start: the menu bar's height and the page it ended on.
  int dy = 0;
  std::optional<Reference> settled;
};

// >= 97% of the rows from `from_row` down light neutral colours (white, the toolkit's greys), not
// the page's own colour.
bool blank(const Image& crop, int from_row, uint32_t page_colour) {
  size_t total = 0, light = 0;
  const size_t from = static_cast<size_t>(std::max(0, from_row)) * crop.width;
  for (size_t i = from; i < crop.px.size(); ++i) {
    const uint32_t p = crop.px[i];
    if (p == bench::kUnseen) continue;
    ++total;
    const int r = static_cast<int>(p >> 16 & 0xff), g = static_cast<int>(p >> 8 & 0xff),
              b = static_cast<int>(p & 0xff);
    light += std::max({r, g, b}) - std::min({r, g, b}) <= 12 && std::min({r, g, b}) >= 0x9f &&
             !bench::near(p, page_colour);
  }
  return total && static_cast<double>(light) >= 0.97 * static_cast<double>(total);
}

Seen judge_small(const Image& crop, const References& refs) {
  if (bench::is_page(crop, refs.splash, 0)) return Seen::splash;
  if (bench::page_colour_only(crop, refs.splash)) return Seen::colour;
  if (blank(crop, 0, refs.splash.background)) return Seen::blank;
  return Seen::other;
}

Seen judge_main(const Image& crop, const References& refs) {
  if ((refs.settled && bench::is_page(crop, *refs.settled, 0)) ||
      bench::is_page(crop, refs.backend, refs.dy)) {
    return Seen::main_page;
  }
  if (bench::is_page(crop, refs.loader, refs.dy)) return Seen::loader;
  // The page's colour is the backend page's: the loader page is white.
  if (bench::page_colour_only(crop, refs.backend, refs.dy)) return Seen::colour;
  if (blank(crop, refs.dy, refs.backend.background)) return Seen::blank;
  return Seen::other;
}

// ---- the screen
// ----------------------------------------------------------------------------------

struct TopWindow {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The window's top `rows` rows as a screen of `sw` x `sh` pixels shows them, with what `above`
// covers and what is off the screen unseen.
template <class PixelAt>
Image crop_from(PixelAt pixel, int sw, int sh, const TopWindow& w, int rows,
                const std::vector<TopWindow>& above) {
  Image image;
  image.width = w.width;
  image.height = std::min(rows, w.height);
  image.px.assign(static_cast<size_t>(image.width) * image.height, bench::kUnseen);
  // The windows above are looked at only on the rows they cover: the crop is taken with every
  // capture, while the application is being filmed.
  std::vector<const TopWindow*> on_row;
  for (int y = 0; y < image.height; ++y) {
    const int sy = w.y + y;
    if (sy < 0 || sy >= sh) continue;
    on_row.clear();
    for (const TopWindow& a : above) {
      if (sy >= a.y && sy < a.y + a.height) on_row.push_back(&a);
    }
    uint32_t* out = &image.px[static_cast<size_t>(y) * image.width];
    const int first = std::max(0, -w.x), end = std::min(image.width, sw - w.x);
    if (on_row.empty()) {
      for (int x = first; x < end; ++x) out[x] = pixel(w.x + x, sy);
      continue;
    }
    for (int x = first; x < end; ++x) {
      const int sx = w.x + x;
      const bool covered = std::any_of(on_row.begin(), on_row.end(), [sx](const TopWindow* a) {
        return sx >= a->x && sx < a->x + a->width;
      });
      if (!covered) out[x] = pixel(sx, sy);
    }
  }
  return image;
}

// A whole screen kept as a picture (the Wayland screenshots).
struct ScreenPicture {
  Image image;
  Image crop(const TopWindow& w, int rows, const std::vector<TopWindow>& above) const {
    return crop_from([this](int x, int y) { return image.at(x, y); }, image.width, image.height, w,
                     rows, above);
  }
};

class Screen {
 public:
  Screen(Display* display, bool composited)
      : display_(display),
        composited_(composited),
        root_(DefaultRootWindow(display)),
        width_(DisplayWidth(display, DefaultScreen(display))),
        height_(DisplayHeight(display, DefaultScreen(display))),
        opacity_(XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False)) {
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                             ZPixmap, nullptr, &shm_, width_, height_);
    if (!image_) throw std::runtime_error("XShmCreateImage failed");
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height,
                        IPC_CREAT | 0600);
    if (shm_.shmid < 0) throw std::runtime_error("shmget failed");
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display, &shm_);
    XSync(display, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  }
  ~Screen() {
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  Screen(Screen&&) = delete;
  Screen& operator=(Screen&&) = delete;

  // The mapped top-level windows of 100 x 100 or more, top of the stack first.
  std::vector<TopWindow> windows() {
    std::vector<TopWindow> found;
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root_, &root_back, &parent, &children, &count)) return found;
    for (unsigned int i = count; i-- > 0;) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(display_, children[i], &a)) continue;
      if (a.map_state != IsViewable || a.c_class != InputOutput || a.width < 100 ||
          a.height < 100) {
        continue;
      }
      if (composited_ && transparent(children[i])) continue;
      found.push_back({children[i], a.x + a.border_width, a.y + a.border_width, a.width, a.height});
    }
    if (children) XFree(children);
    return found;
  }

  bool grab() { return XShmGetImage(display_, root_, image_, 0, 0, AllPlanes) != 0; }

  uint32_t pixel(int x, int y) const {
    const auto* row = reinterpret_cast<const uint32_t*>(
        image_->data + static_cast<std::ptrdiff_t>(y) * image_->bytes_per_line);
    return row[x] & 0xffffff;
  }

  Image crop(const TopWindow& w, int rows, const std::vector<TopWindow>& above) const {
    return crop_from([this](int x, int y) { return pixel(x, y); }, width_, height_, w, rows, above);
  }

  // The whole screen at half size, for looking at.
  Image half() const {
    Image image;
    image.width = width_ / 2;
    image.height = height_ / 2;
    image.px.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) image.px[y * image.width + x] = pixel(2 * x, 2 * y);
    }
    return image;
  }

 private:
  // _NET_WM_WINDOW_OPACITY 0 on the window or on the client window a window manager's frame holds.
  bool transparent(Window w) {
    if (auto o = opacity(w)) return *o == 0;
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool zero = false;
    if (XQueryTree(display_, w, &root_back, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !zero; ++i) {
        const auto o = opacity(children[i]);
        zero = o && *o == 0;
      }
      if (children) XFree(children);
    }
    return zero;
  }

  std::optional<unsigned long> opacity(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display_, w, opacity_, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data && items == 1 && format == 32) {
      value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return value;
  }

  Display* display_;
  bool composited_;
  Window root_ = 0;
  int width_ = 0, height_ = 0;
  Atom opacity_ = 0;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
};

// What one capture shows: its class, and whether any window was blank.
struct Capture {
  long long t_ns = 0;  // from the fork
  Seen seen = Seen::empty;
  bool any_blank = false;
  std::string windows;  // each drawn window, top first: "splash-size:page-colour main-size:other"
};

template <class Source>
Capture judge(const Source& screen, const std::vector<TopWindow>& windows, const References& refs,
              std::optional<Image>* last_main) {
  Capture c;
  std::vector<TopWindow> drawn;  // the windows above, as seen
  for (const TopWindow& w : windows) {
    const bool small = w.width < kSmallMax;
    Image crop = screen.crop(w, small ? w.height : kMainRows, drawn);
    const size_t seen = bench::seen(crop);
    if (seen < crop.px.size() / 20) continue;                 // hidden behind the windows above
    if (bench::share_near(crop, kDesktop) >= 0.97) continue;  // nothing drawn yet
    drawn.push_back(w);
    const Seen s = small ? judge_small(crop, refs) : judge_main(crop, refs);
    // The loader page is a white page with one line of text in its corner: blank to a person.
    if (s == Seen::blank || s == Seen::loader) c.any_blank = true;
    c.windows += std::string(c.windows.empty() ? "" : "+") + (small ? "small:" : "wide:") + name(s);
    if (c.seen == Seen::empty || static_cast<int>(s) > static_cast<int>(c.seen)) c.seen = s;
    if (!small && last_main) *last_main = std::move(crop);
  }
  return c;
}

// Takes a capture of the screen and judges it.
class Camera {
 public:
  Camera() = default;
  virtual ~Camera() = default;
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;
  Camera(Camera&&) = delete;
  Camera& operator=(Camera&&) = delete;

  // The capture's time is the middle of the taking, in the monotonic clock; false: no capture.
  virtual bool shoot(const References& refs, Capture& c, std::optional<Image>* last_main) = 0;
  // The last capture at half size, for looking at.
  virtual Image half() const = 0;
};

class XCamera : public Camera {
 public:
  explicit XCamera(Screen& screen) : screen_(screen) {}
  bool shoot(const References& refs, Capture& c, std::optional<Image>* last_main) override {
    const auto windows = screen_.windows();
    const long long before = monotonic_ns();
    if (!screen_.grab()) return false;
    const long long after = monotonic_ns();
    c = judge(screen_, windows, refs, last_main);
    c.t_ns = (before + after) / 2;
    return true;
  }
  Image half() const override { return screen_.half(); }

 private:
  Screen& screen_;
};

// ---- the programs' output and the start-up trace
// ----------------------------------------------------------

class OutputReader {
 public:
  explicit OutputReader(int fd) : fd_(fd), thread_([this] { read_all(); }) {}
  ~OutputReader() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;
  OutputReader(OutputReader&&) = delete;
  OutputReader& operator=(OutputReader&&) = delete;

  struct Line {
    long long arrival_ns;
    std::string text;
  };
  std::vector<Line> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  bool has(const std::string& key) {
    std::lock_guard guard(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const Line& l) { return l.text.find(key) != std::string::npos; });
  }

 private:
  void read_all() {
    std::string pending;
    char buffer[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      const long long now = monotonic_ns();
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::lock_guard guard(lock_);
        lines_.push_back({now, pending.substr(0, end)});
        pending.erase(0, end + 1);
      }
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Line> lines_;
  std::thread thread_;
};

// The shell's trace, in the driver's clock (ns from the fork); -1 where a key never came.
struct Trace {
  double start_ms = -1;  // the shell's main(), from the fork
  double server_ready_ms = -1, main_window_shown_ms = -1;
};

Trace read_trace(const std::vector<OutputReader::Line>& lines, long long fork_ns) {
  Trace t;
  std::vector<std::pair<long long, std::string>> entries;  // T in ns, key
  long long start = 0;
  bool any = false;
  for (const auto& line : lines) {
    const size_t at = line.text.find("[BOOT] [");
    if (at == std::string::npos) continue;
    const size_t ms_end = line.text.find(" ms] ", at);
    if (ms_end == std::string::npos) continue;
    const long long ms = std::atoll(line.text.substr(at + 8, ms_end - at - 8).c_str());
    // T is whole milliseconds, rounded down: the middle of that millisecond.
    const long long candidate = line.arrival_ns - ms * kMs - kMs / 2;
    if (!any || candidate < start) start = candidate;
    any = true;
    entries.emplace_back(ms * kMs + kMs / 2, line.text.substr(ms_end + 5));
  }
  if (!any) return t;
  t.start_ms = static_cast<double>(start - fork_ns) / 1e6;
  for (const auto& [offset, key] : entries) {
    const double at_ms = static_cast<double>(start + offset - fork_ns) / 1e6;
    if (key.find("server_ready") != std::string::npos && t.server_ready_ms < 0) {
      t.server_ready_ms = at_ms;
    }
    if (key.find("main_window_shown") != std::string::npos && t.main_window_shown_ms < 0) {
      t.main_window_shown_ms = at_ms;
    }
  }
  return t;
}

// ---- one start, filmed
// ---------------------------------------------------------------------------

enum class Kind { shell, baseline, warm_up };

struct Film {
  std::vector<Capture> captures;
  Trace trace;
  std::optional<Image> last_main;  // the main window's last crop
};

struct Run {
  double visible_ms = -1, splash_ms = -1, main_page_ms = -1;
  double gap_ms = 0;  // the longest empty stretch, first drawn capture to main page
  int blank = 0, captures = 0;
  double period_ms = 0;  // median time between captures
  Trace trace;
  std::string timeline;
};

Run summarise(const Film& f) {
  Run r;
  r.trace = f.trace;
  r.captures = static_cast<int>(f.captures.size());
  std::vector<double> steps;
  const Capture* previous = nullptr;
  double empty_since = -1;
  for (const Capture& c : f.captures) {
    const double t = static_cast<double>(c.t_ns) / 1e6;
    if (previous) steps.push_back(static_cast<double>(c.t_ns - previous->t_ns) / 1e6);
    if (c.any_blank) ++r.blank;
    // An empty stretch ends at the next capture that is not empty, the main page's included.
    if (r.visible_ms >= 0 && r.main_page_ms < 0) {
      if (c.seen == Seen::empty && empty_since < 0) empty_since = t;
      if (c.seen != Seen::empty && empty_since >= 0) {
        r.gap_ms = std::max(r.gap_ms, t - empty_since);
        empty_since = -1;
      }
    }
    if (c.seen != Seen::empty && r.visible_ms < 0) r.visible_ms = t;
    if (c.seen == Seen::splash && r.splash_ms < 0) r.splash_ms = t;
    if (c.seen == Seen::main_page && r.main_page_ms < 0) r.main_page_ms = t;
    if (!previous || previous->windows != c.windows) {
      char at[32];
      std::snprintf(at, sizeof at, "@%.0f", t);
      r.timeline +=
          (r.timeline.empty() ? "" : " ") + (c.windows.empty() ? "empty" : c.windows) + at;
    }
    previous = &c;
  }
  if (empty_since >= 0 && !f.captures.empty()) {
    r.gap_ms = std::max(r.gap_ms, static_cast<double>(f.captures.back().t_ns) / 1e6 - empty_since);
  }
  r.period_ms = bench::median(steps);
  return r;
}

struct Session {
  Camera* camera = nullptr;
  Screen* screen = nullptr;                // the X screen, for the references
  std::map<std::string, std::string> env;  // DISPLAY, the bus...
  int period_ms = 16;
  fs::path dump;
  std::string tag;
};

// When a filmed start has shown enough.
class StopRule {
 public:
  explicit StopRule(Kind kind) : kind_(kind) {}

  bool done(const Capture& c, const std::optional<Image>& last_main, bool main_window_shown) {
    const long long now = c.t_ns;
    if (kind_ == Kind::baseline || kind_ == Kind::shell) {
      const Seen wanted = kind_ == Kind::baseline ? Seen::splash : Seen::main_page;
      if (c.seen == wanted && seen_ns_ < 0) seen_ns_ = now;
      const long long after = kind_ == Kind::baseline ? kAfterBaselineMs : kAfterMainMs;
      return seen_ns_ >= 0 && now - seen_ns_ >= after * kMs;
    }
    // The uncounted start: until the trace says the main window is shown and the main window has
    // had content below the menu bar (not one colour) for 2 s.
    bool content = false;
    if (last_main && c.windows.starts_with("wide:")) {
      const Image& m = *last_main;
      const size_t below = static_cast<size_t>(std::min(80, m.height)) * m.width;
      content = below < m.px.size() &&
                std::any_of(m.px.begin() + static_cast<std::ptrdiff_t>(below), m.px.end(),
                            [&](uint32_t p) { return p != m.px[below]; });
    }
    if (!content) seen_ns_ = -1;
    if (content && seen_ns_ < 0) seen_ns_ = now;
    return main_window_shown && seen_ns_ >= 0 && now - seen_ns_ >= kAfterMainMs * kMs;
  }

 private:
  Kind kind_;
  long long seen_ns_ = -1;
};

// Writes the screen at a change of what it shows (40 pictures a start at most).
void dump_change(const Session& s, const Film& f, int& dumped) {
  const Capture& c = f.captures.back();
  if (s.dump.empty() || dumped >= 40 ||
      (f.captures.size() > 1 && f.captures[f.captures.size() - 2].windows == c.windows)) {
    return;
  }
  std::string what = c.windows.empty() ? "empty" : c.windows;
  std::replace(what.begin(), what.end(), ':', '.');  // image tools read "x:" as a format
  char file[200];
  std::snprintf(file, sizeof file, "%s-%05lld-%s.ppm", s.tag.c_str(), c.t_ns / kMs, what.c_str());
  bench::write_ppm(s.dump / file, s.camera->half());
  ++dumped;
}

Film film(Session& s, const std::vector<std::string>& argv,
          const std::map<std::string, std::string>& extra, const References& refs, Kind kind) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::map<std::string, std::string> env = s.env;
  env.insert(extra.begin(), extra.end());
  // The page program writes "settled" on its descriptor 3: a pipe nobody reads from, open until
  // the program has ended (without it, descriptor 3 would be the program's own connection to the
  // display by then, and the line would break it).
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  Film f;
  const long long fork_ns = monotonic_ns();
  const pid_t pid = bench::spawn(argv, env, report[1], output[1]);
  close(output[1]);
  close(report[1]);
  OutputReader reader(output[0]);
  StopRule rule(kind);
  int dumped = 0;
  for (long long begin = fork_ns; begin - fork_ns <= kRunMaxMs * kMs && !interrupted;
       begin = monotonic_ns()) {
    Capture c;
    if (!s.camera->shoot(refs, c, &f.last_main)) break;
    c.t_ns -= fork_ns;
    f.captures.push_back(c);
    dump_change(s, f, dumped);
    if (rule.done(c, f.last_main, reader.has("main_window_shown"))) break;
    const long long wait = begin + static_cast<long long>(s.period_ms) * kMs - monotonic_ns();
    if (wait > 0) usleep(static_cast<useconds_t>(wait / 1000));
  }
  bench::terminate(pid);
  close(report[0]);
  f.trace = read_trace(reader.lines(), fork_ns);
  if (interrupted) throw std::runtime_error("interrupted");
  return f;
}

// ---- references
// --------------------------------------------------------------------------------

// One page alone in an undecorated window: its picture 1 s after the page first shows content,
// once the program has reported the page loaded.
std::optional<Reference> reference_of(Session& s, const std::string& self, const std::string& uri,
                                      int w, int h, int rows, bool hide) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int report[2];
    if (pipe(report) != 0) return std::nullopt;
    std::map<std::string, std::string> env = s.env;
    const pid_t pid = bench::spawn({self, "--child", "page", uri, std::to_string(w),
                                    std::to_string(h), hide ? "hide-status" : "as-is"},
                                   env, report[1]);
    close(report[1]);
    const long long start = monotonic_ns();
    bool settled = false;
    long long painted_ns = -1;
    std::optional<Image> picture;
    while (monotonic_ns() - start < 30'000 * kMs) {
      pollfd p{report[0], POLLIN, 0};
      if (!settled && poll(&p, 1, 100) > 0) {
        char line[16];
        settled = read(report[0], line, sizeof line) > 0;
        if (!settled) break;
      }
      if (!settled) continue;
      usleep(100000);
      const auto windows = s.screen->windows();
      if (windows.empty() || !s.screen->grab()) continue;
      Image image = s.screen->crop(windows.front(), rows, {});
      if (painted_ns < 0) {
        const uint32_t first = image.px.empty() ? 0 : image.px[0];
        if (std::count_if(image.px.begin(), image.px.end(),
                          [&](uint32_t px) { return px != first; }) > 50) {
          painted_ns = monotonic_ns();
        }
      } else if (monotonic_ns() - painted_ns >= 1000 * kMs) {
        picture = std::move(image);
        break;
      }
    }
    close(report[0]);
    bench::terminate(pid);
    if (picture) return bench::make_reference(std::move(*picture));
  }
  std::cerr << "no reference picture of " << uri << "\n";
  return std::nullopt;
}

std::optional<References> take_references(Session& s, const std::string& self,
                                          const fs::path& stage) {
  References refs;
  auto splash = reference_of(s, self, "bench://app/splash_veltara.html?lang=fr", kSplashW, kSplashH,
                             kSplashH, true);
  auto loader = reference_of(s, self, "bench://app/index.html", kMainW, kMainH, kMainRows, false);
  bench::start_backend(stage, "0");
  auto http = veltara::platform::posix::make_http_client();
  for (int i = 0; i < 100 && !bench::backend_ready(*http); ++i) usleep(50000);
  auto backend = reference_of(s, self, bench::kBackendUrl, kMainW, kMainH, kMainRows, false);
  bench::stop_backend();
  if (!splash || !loader || !backend) return std::nullopt;
  refs.splash = std::move(*splash);
  refs.loader = std::move(*loader);
  refs.backend = std::move(*backend);
  if (!s.dump.empty()) {
    bench::write_ppm(s.dump / "ref-splash.ppm", refs.splash.image);
    bench::write_ppm(s.dump / "ref-loader.ppm", refs.loader.image);
    bench::write_ppm(s.dump / "ref-backend.ppm", refs.backend.image);
  }
  std::printf("references: ink %zu / %zu / %zu px (splash, loader, backend page)\n",
              refs.splash.ink.size(), refs.loader.ink.size(), refs.backend.ink.size());
  return refs;
}

// ---- window systems
// ----------------------------------------------------------------------------

struct Config {
  std::string name;
  bool wm = false, compositor = false, loaded = false, wayland = false;
};

// The X11 ones run by default; the Wayland ones when named.
const std::vector<Config> kConfigs = {
    {"bare", false, false, false},     {"bare-loaded", false, false, true},
    {"openbox", true, false, false},   {"openbox-loaded", true, false, true},
    {"composited", true, true, false}, {"composited-loaded", true, true, true},
};
const std::vector<Config> kWaylandConfigs = {
    {"weston", false, false, false, true},
    {"weston-loaded", false, false, true, true},
};

std::string describe(const Config& c) {
  std::string text = c.wayland      ? "weston headless, Wayland"
                     : c.compositor ? "openbox+xcompmgr"
                     : c.wm         ? "openbox"
                                    : "no WM";
  return text + (c.loaded ? ", 2 busy loops" : ", quiet");
}

std::string random_hex(size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string text;
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    const int b = in.get();
    text += digits[(b >> 4) & 15];
    text += digits[b & 15];
  }
  return text;
}

bool wait_exit(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

// A session bus of its own; its address goes into `env`, as the engine's accessibility bus too
// (so that the engine never waits for one to start).
pid_t start_session_bus(std::map<std::string, std::string>& env) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t bus =
      bench::spawn({"dbus-daemon", "--session", "--nofork", "--print-address"}, env, -1, out[1]);
  close(out[1]);
  std::string address;
  char ch = 0;
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 5000) > 0 && read(out[0], &ch, 1) == 1 && ch != '\n') address += ch;
  close(out[0]);
  if (address.empty()) throw std::runtime_error("could not start a session bus");
  env["DBUS_SESSION_BUS_ADDRESS"] = address;
  env["AT_SPI_BUS_ADDRESS"] = address;
  return bus;
}

void end_group(pid_t& pid, int signal = SIGKILL) {
  if (pid > 0) {
    kill(-pid, signal);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
}

// A window system: Xvfb (with openbox, xcompmgr), a session bus, the busy loops.
class WindowSystem {
 public:
  WindowSystem(const Config& c, const fs::path& folder) {
    const fs::path cookie = folder / "Xauthority";
    for (int number = 90; number < 200 && !display_; ++number) {
      if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
          fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
        continue;
      }
      name_ = ":" + std::to_string(number);
      const pid_t xauth =
          bench::spawn({"xauth", "-f", cookie.string(), "add", name_, ".", random_hex(16)}, {});
      waitpid(xauth, nullptr, 0);
      xvfb_ = bench::spawn({"Xvfb", name_, "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                            "-auth", cookie.string()},
                           {});
      setenv("XAUTHORITY", cookie.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no other thread
      bool exited = false;
      for (int i = 0; i < 100 && !display_ && !exited; ++i) {
        usleep(50000);
        exited = wait_exit(xvfb_);
        if (!exited) display_ = XOpenDisplay(name_.c_str());
      }
      if (!display_) {
        if (!exited) {
          kill(xvfb_, SIGKILL);
          waitpid(xvfb_, nullptr, 0);
        }
        xvfb_ = 0;
      }
    }
    if (!display_) throw std::runtime_error("could not start Xvfb");
    env_ = {{"DISPLAY", name_}, {"XAUTHORITY", cookie.string()}, {"GDK_BACKEND", "x11"}};
    paint_desktop();
    start_bus();
    if (c.wm) {
      helpers_.push_back(bench::spawn({"openbox", "--sm-disable"}, env_));
      wait_for_owner("WM_S0");
    }
    if (c.compositor) {
      helpers_.push_back(bench::spawn({"xcompmgr"}, env_));
      wait_for_owner("_NET_WM_CM_S0");
    }
    if (c.loaded) {
      for (int i = 0; i < 2; ++i) {
        helpers_.push_back(bench::spawn({"sh", "-c", "while :; do :; done"}, {}));
      }
    }
    usleep(300000);
  }
  ~WindowSystem() {
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) {
      kill(-*it, SIGKILL);
      waitpid(*it, nullptr, 0);
    }
    if (bus_) {
      kill(-bus_, SIGKILL);
      waitpid(bus_, nullptr, 0);
    }
    XCloseDisplay(display_);
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
  }
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;
  WindowSystem(WindowSystem&&) = delete;
  WindowSystem& operator=(WindowSystem&&) = delete;

  Display* display() const { return display_; }
  const std::map<std::string, std::string>& env() const { return env_; }

 private:
  // The desktop in one colour: the root window's background, and the root pixmap a compositor
  // tiles under the windows.
  void paint_desktop() {
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    XSetWindowBackground(display_, root, kDesktop);
    XClearWindow(display_, root);
    const Pixmap tile = XCreatePixmap(display_, root, 1, 1, DefaultDepth(display_, screen));
    GC gc = XCreateGC(display_, tile, 0, nullptr);
    XSetForeground(display_, gc, kDesktop);
    XFillRectangle(display_, tile, gc, 0, 0, 1, 1);
    XFreeGC(display_, gc);
    const Atom property = XInternAtom(display_, "_XROOTPMAP_ID", False);
    XChangeProperty(display_, root, property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&tile), 1);
    XSync(display_, False);
  }

  void start_bus() { bus_ = start_session_bus(env_); }

  void wait_for_owner(const char* selection) {
    const Atom atom = XInternAtom(display_, selection, False);
    for (int i = 0; i < 100 && XGetSelectionOwner(display_, atom) == None; ++i) usleep(50000);
    if (XGetSelectionOwner(display_, atom) == None) {
      std::cerr << "nobody owns " << selection << " after 5 s; going on\n";
    }
  }

  std::string name_;
  Display* display_ = nullptr;
  pid_t xvfb_ = 0, bus_ = 0;
  std::vector<pid_t> helpers_;
  std::map<std::string, std::string> env_;
};

// Wayland: weston's headless back end (pixman renderer, 1920x1080, no panel, no animations, the
// desktop in the same colour), a session bus, the busy loops. Its screenshooter answers only when
// weston runs with --debug.
class Weston {
 public:
  Weston(const Config& c, const fs::path& folder) : runtime_(folder / "runtime-wayland") {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    const fs::path ini = folder / "weston.ini";
    char colour[32];
    std::snprintf(colour, sizeof colour, "0xff%06x", kDesktop);
    std::ofstream(ini) << "[core]\nidle-time=0\n[shell]\nbackground-color=" << colour
                       << "\npanel-position=none\nanimation=none\nstartup-animation=none\n"
                          "close-animation=none\nfocus-animation=none\n";
    env_ = {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"WAYLAND_DISPLAY", "film-wayland"},
            {"GDK_BACKEND", "wayland"}};
    weston_ = bench::spawn(
        {"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1920", "--height=1080",
         "--socket=film-wayland", "--debug", "--config=" + ini.string()},
        env_);
    for (int i = 0; i < 100 && !fs::exists(runtime_ / "film-wayland"); ++i) usleep(50000);
    if (!fs::exists(runtime_ / "film-wayland")) throw std::runtime_error("weston did not start");
    bus_ = start_session_bus(env_);
    if (c.loaded) {
      for (int i = 0; i < 2; ++i)
        loops_.push_back(bench::spawn({"sh", "-c", "while :; do :; done"}, {}));
    }
    usleep(1000000);  // the desktop painted
  }
  ~Weston() {
    for (pid_t& loop : loops_) end_group(loop);
    end_group(bus_);
    end_group(weston_, SIGTERM);
  }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;
  Weston(Weston&&) = delete;
  Weston& operator=(Weston&&) = delete;

  const std::map<std::string, std::string>& env() const { return env_; }

 private:
  fs::path runtime_;
  std::map<std::string, std::string> env_;
  pid_t weston_ = 0, bus_ = 0;
  std::vector<pid_t> loops_;
};

// Each capture is the whole output, copied by the compositor into shared memory for its
// screenshooter client (see wayland_shooter.hpp). No window tree: the application's window is
// where the screen is not the desktop's colour (the bounding box of those pixels), judged as the
// splash when narrower than 1000 px.
class WestonCamera : public Camera {
 public:
  explicit WestonCamera(const std::map<std::string, std::string>& env)
      : shooter_(env.at("XDG_RUNTIME_DIR") + "/" + env.at("WAYLAND_DISPLAY")) {}

  bool shoot(const References& refs, Capture& c, std::optional<Image>* last_main) override {
    const long long before = monotonic_ns();
    if (!shooter_.shoot(picture_.image)) return false;
    const long long after = monotonic_ns();
    std::vector<TopWindow> windows;
    if (const auto box = drawn_box(picture_.image)) windows.push_back(*box);
    c = judge(picture_, windows, refs, last_main);
    // Two windows side by side make one box, judged "other": a white or grey area the size of a
    // window inside it is a blank window all the same.
    if (!c.any_blank && white_area(picture_.image) >= 100'000) {
      c.any_blank = true;
      c.windows += "+white-area";
      if (c.seen == Seen::other) c.seen = Seen::blank;
    }
    c.t_ns = (before + after) / 2;
    return true;
  }

  Image half() const override {
    Image image;
    image.width = picture_.image.width / 2;
    image.height = picture_.image.height / 2;
    image.px.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        image.px[static_cast<size_t>(y) * image.width + x] = picture_.image.at(2 * x, 2 * y);
      }
    }
    return image;
  }

 private:
  // Light neutral pixels (white, the toolkit's greys), in number.
  static size_t white_area(const Image& image) {
    return static_cast<size_t>(std::count_if(image.px.begin(), image.px.end(), [](uint32_t p) {
      const int r = static_cast<int>(p >> 16 & 0xff), g = static_cast<int>(p >> 8 & 0xff),
                b = static_cast<int>(p & 0xff);
      return std::max({r, g, b}) - std::min({r, g, b}) <= 12 && std::min({r, g, b}) >= 0x9f;
    }));
  }

  // The bounding box of the pixels that are not the desktop's, when it is 100 x 100 or more.
  static std::optional<TopWindow> drawn_box(const Image& image) {
    int left = image.width, top = image.height, right = -1, bottom = -1;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        if (bench::near(image.at(x, y), kDesktop)) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    if (right - left + 1 < 100 || bottom - top + 1 < 100) return std::nullopt;
    return TopWindow{0, left, top, right - left + 1, bottom - top + 1};
  }

  bench::WaylandShooter shooter_;
  ScreenPicture picture_;
};

int x_error(Display*, XErrorEvent*) {
  return 0;  // a window gone between the tree and its attributes: left out of that capture
}

// ---- the figures
// -------------------------------------------------------------------------------

std::string ms(double v) {
  return v < 0 ? std::string("never") : bench::format("%.0f ms", v);
}

std::vector<double> pick(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> v;
  for (const Run& r : runs) {
    if (r.*field >= 0) v.push_back(r.*field);
  }
  return v;
}

std::string of_runs(size_t have, size_t all) {
  return have == all ? std::string()
                     : " (" + std::to_string(have) + " of " + std::to_string(all) + " starts)";
}

void report(const Config& c, const std::vector<Run>& shell, const std::vector<Run>& base) {
  const std::string head = "film, " + describe(c) + ": ";
  const auto visible = pick(shell, &Run::visible_ms);
  const auto splash = pick(shell, &Run::splash_ms);
  const auto base_visible = pick(base, &Run::visible_ms);
  const auto base_splash = pick(base, &Run::splash_ms);
  const size_t n = shell.size();
  const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.empty() || b.empty() ? -1.0 : bench::median(a) / bench::median(b);
  };
  bench::row(head + "splash visible (any window drawn), median / p90",
             ms(bench::median(visible)) + " / " + ms(bench::percentile(visible, 90)) +
                 of_runs(visible.size(), n),
             ms(bench::median(base_visible)) + " minimal WebKitGTK", ratio(visible, base_visible),
             "<= 1000 / 1500 ms",
             bench::verdict(visible.size() == n && bench::median(visible) <= 1000 &&
                            bench::percentile(visible, 90) <= 1500));
  bench::row(head + "splash content visible, median / p90",
             ms(bench::median(splash)) + " / " + ms(bench::percentile(splash, 90)) +
                 of_runs(splash.size(), n),
             ms(bench::median(base_splash)) + " minimal WebKitGTK", ratio(splash, base_splash),
             c.loaded ? "-" : "<= 150 ms (goal)",
             c.loaded ? "-" : bench::verdict(splash.size() == n && bench::median(splash) <= 150));
  std::vector<double> gaps;
  gaps.reserve(shell.size());
  for (const Run& r : shell) gaps.push_back(r.gap_ms);
  const double worst_gap = gaps.empty() ? -1 : *std::max_element(gaps.begin(), gaps.end());
  bench::row(head + "longest empty screen, splash drawn to main page",
             bench::format("%.0f ms", worst_gap) + " (median " +
                 bench::format("%.0f ms)", bench::median(gaps)),
             "-", -1, "<= 100 ms", bench::verdict(worst_gap >= 0 && worst_gap <= 100));
  std::vector<double> after_ready;
  for (const Run& r : shell) {
    if (r.main_page_ms >= 0 && r.trace.server_ready_ms >= 0) {
      after_ready.push_back(r.main_page_ms - r.trace.server_ready_ms);
    }
  }
  const auto main_page = pick(shell, &Run::main_page_ms);
  bench::row(head + "main page shown after server_ready, median",
             ms(bench::median(after_ready)) + of_runs(after_ready.size(), n) + "; from start " +
                 ms(bench::median(main_page)),
             "-", -1, "<= 1000 ms",
             bench::verdict(after_ready.size() == n && bench::median(after_ready) <= 1000));
  int blank = 0, captures = 0, runs_blank = 0;
  for (const Run& r : shell) blank += r.blank, captures += r.captures, runs_blank += r.blank > 0;
  std::vector<double> periods;
  periods.reserve(shell.size());
  for (const Run& r : shell) periods.push_back(r.period_ms);
  bench::row(head + "blank white/grey captures (the white loader page included)",
             std::to_string(blank) + " of " + std::to_string(captures) + " (" +
                 std::to_string(runs_blank) + " starts; a capture every " +
                 bench::format("%.0f ms)", bench::median(periods)),
             "-", -1, "0", bench::verdict(captures > 0 && blank == 0));
}

void print_run(const char* what, int index, const Run& r) {
  std::printf(
      "  %s %d: drawn %s, splash %s, main page %s, server_ready %s, main_window_shown %s,"
      " main() at %s; empty gap %.0f ms, blank %d of %d captures (every %.1f ms)\n"
      "    %s\n",
      what, index, ms(r.visible_ms).c_str(), ms(r.splash_ms).c_str(), ms(r.main_page_ms).c_str(),
      ms(r.trace.server_ready_ms).c_str(), ms(r.trace.main_window_shown_ms).c_str(),
      ms(r.trace.start_ms).c_str(), r.gap_ms, r.blank, r.captures, r.period_ms, r.timeline.c_str());
  std::fflush(stdout);
}

struct Options {
  int starts = 10;
  bool short_run = false;
  fs::path stage, dump;
  std::vector<Config> configs = kConfigs;
  int period_ms = 16;
};

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

void write_config(const fs::path& data) {
  fs::create_directories(data / "local" / "Veltara");
  std::ofstream(data / "local" / "Veltara" / "config.json")
      << "{\n  \"language\": \"fr\",\n  \"network_mode\": \"standard\"\n}";
}

// The shell's environment: the configuration's own installation data, kept across its starts.
std::map<std::string, std::string> shell_environment(const fs::path& data) {
  return {{"NO_AT_BRIDGE", "1"},
          {"LOCALAPPDATA", (data / "local").string()},
          {"XDG_CACHE_HOME", (data / "cache").string()},
          {"XDG_CONFIG_HOME", (data / "config").string()},
          {"XDG_DATA_HOME", (data / "share").string()},
          {"VELTARA_REGISTRY_HKCU", (data / "registry").string()},
          {"VELTARA_REGISTRY_HKLM", (data / "hklm").string()},
          {"VELTARA_ADDONS_DIR", (data / "no-addons").string()}};
}

// One configuration: the uncounted starts, then the counted ones, shell and baseline in turn.
void run_config(Session& s, const Config& c, const Options& o, const References& refs,
                const fs::path& folder) {
  const std::string self = fs::canonical("/proc/self/exe");
  const fs::path data = folder / c.name;
  fs::remove_all(data);
  write_config(data);
  const auto shell_env = shell_environment(data);
  const std::map<std::string, std::string> base_env = {{"NO_AT_BRIDGE", "1"}};
  const std::vector<std::string> shell_argv = {(o.stage / "veltara").string()};
  const std::vector<std::string> base_argv = {self,
                                              "--child",
                                              "page",
                                              "bench://app/splash_veltara.html?lang=fr",
                                              std::to_string(kSplashW),
                                              std::to_string(kSplashH),
                                              "as-is"};
  // The uncounted start: the menu bar's height and the page the main window settles on.
  s.tag = c.name + "-warm-up";
  Film warm = film(s, shell_argv, shell_env, refs, Kind::warm_up);
  print_run("uncounted start", 0, summarise(warm));
  References config_refs = refs;
  if (warm.last_main) {
    config_refs.dy = bench::menu_offset(*warm.last_main, refs.backend);
    Reference settled = bench::make_reference(*warm.last_main);
    if (settled.ink.size() >= refs.backend.ink.size() / 2) config_refs.settled = settled;
    if (!o.dump.empty()) bench::write_ppm(o.dump / (c.name + "-settled.ppm"), *warm.last_main);
  }
  std::printf("  menu bar %d px, %s\n", config_refs.dy,
              config_refs.settled ? "settled page kept as a reference" : "no settled page");
  if (!o.short_run) {
    s.tag = c.name + "-baseline-warm-up";
    print_run("baseline uncounted", 0,
              summarise(film(s, base_argv, base_env, config_refs, Kind::baseline)));
  }
  std::vector<Run> shell, base;
  for (int i = 0; i < o.starts; ++i) {
    s.tag = c.name + "-shell" + std::to_string(i + 1);
    shell.push_back(summarise(film(s, shell_argv, shell_env, config_refs, Kind::shell)));
    print_run("shell", i + 1, shell.back());
    s.tag = c.name + "-baseline" + std::to_string(i + 1);
    base.push_back(summarise(film(s, base_argv, base_env, config_refs, Kind::baseline)));
    print_run("baseline", i + 1, base.back());
  }
  report(c, shell, base);
}

int drive(const Options& o) {
  const std::string self = fs::canonical("/proc/self/exe");
  char pattern[] = "/tmp/veltara-bench-film-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;
  if (!o.dump.empty()) fs::create_directories(o.dump);
  XSetErrorHandler(x_error);
  std::optional<References> refs;
  struct Cleanup {
    explicit Cleanup(fs::path f) : folder(std::move(f)) {}
    fs::path folder;
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    Cleanup(Cleanup&&) = delete;
    Cleanup& operator=(Cleanup&&) = delete;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup(folder);
  {
    // The references, in an X server of their own without a window manager.
    WindowSystem ws(Config{"references"}, folder);
    Screen screen(ws.display(), false);
    XCamera camera(screen);
    Session s{&camera, &screen, ws.env(), o.period_ms, o.dump, "references"};
    refs = take_references(s, self, o.stage);
  }
  if (!refs) return 1;
  for (const Config& c : o.configs) {
    std::printf("== %s (%s), load average %s\n", c.name.c_str(), describe(c).c_str(),
                load_average().c_str());
    std::fflush(stdout);
    if (c.wayland) {
      Weston weston(c, folder);
      WestonCamera camera(weston.env());
      Session s{&camera, nullptr, weston.env(), o.period_ms, o.dump, c.name};
      run_config(s, c, o, *refs, folder);
    } else {
      WindowSystem ws(c, folder);
      Screen screen(ws.display(), c.compositor);
      XCamera camera(screen);
      Session s{&camera, &screen, ws.env(), o.period_ms, o.dump, c.name};
      run_config(s, c, o, *refs, folder);
    }
  }
  return 0;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  bool starts_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--stage" && i + 1 < argc) {
      o.stage = fs::absolute(argv[++i]);
    } else if (a == "--dump" && i + 1 < argc) {
      o.dump = fs::absolute(argv[++i]);
    } else if (a == "--period" && i + 1 < argc) {
      o.period_ms = std::atoi(argv[++i]);
    } else if (a == "--short") {
      o.short_run = true;
    } else if (a == "--configs" && i + 1 < argc) {
      std::vector<Config> chosen;
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        std::vector<Config> all = kConfigs;
        all.insert(all.end(), kWaylandConfigs.begin(), kWaylandConfigs.end());
        const auto found =
            std::find_if(all.begin(), all.end(), [&](const Config& c) { return c.name == item; });
        if (found == all.end()) {
          std::cerr << "unknown configuration " << item << "\n";
          return std::nullopt;
        }
        chosen.push_back(*found);
      }
      o.configs = chosen;
    } else if (!a.empty() && a[0] != '-') {
      o.starts = std::atoi(a.c_str());
      starts_given = true;
    } else {
      o.starts = 0;
    }
  }
  if (o.short_run) {
    if (!starts_given) o.starts = 1;
    o.configs.resize(1);
  }
  if (o.stage.empty() || !fs::exists(o.stage / "veltara") || o.starts < 1) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "page") == 0 && argc == 7) {
      return bench::child_page(argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                               std::strcmp(argv[6], "hide-status") == 0);
    }
    return 2;
  }
  const auto o = parse(argc, argv);
  if (!o) {
    std::cerr << "usage: bench_film [starts] --stage <installed application> [--short]"
                 " [--configs LIST] [--period MS] [--dump DIR]\n";
    return 2;
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread
  unsetenv("WAYLAND_DISPLAY");
  struct sigaction stop {};
  stop.sa_handler = [](int) { interrupted = 1; };
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  try {
    return drive(*o);
  } catch (const std::exception& e) {
    std::cerr << "bench_film: " << e.what() << "\n";
    return 1;
  }
}
