// First-frames benchmark: what a person sees in the splash window and in the main window from the
// moment each is mapped, for the installed shell (French configured, the substitute backend ready
// after a delay) and for a minimal WebKitGTK program showing the same pages the plainest way, in
// the same run.
//
//   bench_frames [runs] --stage DIR [--dump DIR]
//       DIR: the installed application (cmake --install <build> --prefix DIR). Needs a display
//       and the port 8001. --dump writes every captured frame as a PPM file named by its verdict.
//   bench_frames --child minimal|page ...   the baseline and reference programs (see below)
//
// Capture. The driver watches the root window for MapNotify and ConfigureNotify
// (SubstructureNotifyMask), starts the program, and from the moment each top-level window can be
// seen (mapped, and at least partly on the screen: a window mapped outside the screen shows
// nothing) takes its contents with XGetImage every 50 ms; a frame that cannot be taken while the
// window is on the screen (partly outside it) counts as not the page. The splash (500 x 400) is
// captured until the main window comes on the screen or the splash goes, the main window
// (1400 x 900, its top 450 rows: both pages' content is there) for 4 s and then until its page has
// settled (content below the menu bar for 1.5 s), 20 s at most. The
// substitute backend answers ready 6 s after its start, so that the splash paints first even on a
// busy machine. A frame's time is taken at its XGetImage.
//
// References. Before the measured runs, the reference program (--child page) shows each page alone
// in an undecorated window of the same size and the driver keeps its frame 2 s after mapping: the
// splash in French and in English (both with the status line hidden: it changes with the
// backend's progress events), the loader page and the substitute backend's page.
//
// How a frame is judged "the expected page". Pixels match when no colour channel differs by more
// than 40 (animations, the 4 s halo pulse at most ~20, and text antialiasing stay within it).
// "Ink" is a reference's pixels that differ from the page background (its most frequent colour).
// A frame is the expected page when, against the reference:
//   (a) at least 97% of all its pixels match (the status line, the progress bar and the pulsing
//       dot are under 3% of the splash);
//   (b) at least 90% of the reference's ink matches: a window filled with the page colour, or
//       with the page's background but not its text, fails here;
//   (c) for the splash, at least 90% of the "language pixels" match the French reference: the
//       pixels where the French and English references differ (the header, subtitle, progress
//       and footer texts). A frame whose language pixels match the English reference instead is
//       counted as "English texts".
// The main window's references come from a window without a menu bar: the shell's frames are
// compared below the menu bar, whose height is found as the vertical offset (0-80 px) that best
// aligns the run's last frame with the backend page's reference. A main-window frame is expected
// when it is the loader page or the backend's page by (a) and (b); as the backend's page fills
// itself in through the command bridge (which the reference program has not), the run's own last
// frame, once the page has settled, is a reference of the backend's page too, when it holds at
// least half the ink of the reference (so that a run ending on an empty view proves nothing).
// Frames that are not expected are classed: "English texts", "page colour only" (>= 97% of the
// pixels match the reference's background colour), or "other" (an empty view in the toolkit's
// grey, black, a half-painted page...).
//
// Figures: the share of frames that are not the expected page (target 0) for each window, for the
// splash also the share not in the page's own colours (the page or its background alone), and the
// time from process start to the first expected frame of each window, medians over the runs,
// against the minimal program (target <= 1.10x). The minimal program shows the splash page with
// ?lang=fr at once, starts the substitute backend, asks its readiness every 500 ms as the shell
// does, then shows a main window on the backend's page and closes the splash a second later.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../bench_row.hpp"
#include "pictures.hpp"
#include "platform/posix/http.hpp"
#include "programs.hpp"

namespace fs = std::filesystem;

namespace {

using bench::backend_ready;
using bench::bench_context;
using bench::child_page;
using bench::Image;
using bench::is_page;
using bench::make_reference;
using bench::matching;
using bench::median;
using bench::monotonic_ns;
using bench::near;
using bench::on_terminate;
using bench::page_colour_only;
using bench::page_window;
using bench::Reference;
using bench::spawn;
using bench::start_backend;
using bench::stop_backend;
using bench::terminate;

constexpr int kSplashW = 500, kSplashH = 400;
constexpr int kMainW = 1400, kMainH = 900;
constexpr int kMainRows = 450;  // the main window's top rows, where both pages have their content
constexpr int kPeriodMs = 50;
constexpr int kMainCaptureMs = 4000;  // at least, from the main window's mapping
constexpr int kMainSettledMs = 1500;  // then until its page has shown content for this long
constexpr int kMainCaptureMaxMs = 20000;
// Long enough for the splash to paint on a busy 2-core machine before the main window covers it.
constexpr const char* kReadyDelayMs = "6000";
using bench::kBackendUrl;

// ---- the programs the driver starts
// --------------------------------------------------------------

fs::path stage_folder;

// The baseline: the splash page in French at once; the backend; its readiness asked every 500 ms;
// then a main window on the backend's page, and the splash closed a second later.
int child_minimal(const fs::path& stage) {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = bench_context();
  static GtkWidget* splash =
      page_window(context, "bench://app/splash_veltara.html?lang=fr", kSplashW, kSplashH);
  stage_folder = stage;
  start_backend(stage, kReadyDelayMs);
  static auto http = veltara::platform::posix::make_http_client();
  static WebKitWebContext* ctx = context;
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);
  g_timeout_add(
      500,
      [](gpointer) -> gboolean {
        if (!backend_ready(*http)) {
          // A backend that could not take the port (the previous run's still closing) is
          // started again.
          if (bench::backend_exited()) start_backend(stage_folder, kReadyDelayMs);
          return G_SOURCE_CONTINUE;
        }
        page_window(ctx, kBackendUrl, kMainW, kMainH);
        g_timeout_add(
            1000,
            [](gpointer) -> gboolean {
              gtk_widget_destroy(splash);
              return G_SOURCE_REMOVE;
            },
            nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}

// ---- capture
// -------------------------------------------------------------------------------------

struct Frame {
  long long t_ns;
  std::shared_ptr<const Image> image;  // shared with the previous frame when nothing changed
};

struct Capture {
  long long start_ns = 0;
  std::vector<Frame> splash, main;
};

Image grab_image(Display* display, Window window, int width, int height) {
  Image image;
  XImage* x = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!x) return image;
  image.width = width;
  image.height = height;
  image.px.resize(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    const char* line = x->data + static_cast<std::ptrdiff_t>(y) * x->bytes_per_line;
    const auto* row = reinterpret_cast<const uint32_t*>(line);
    for (int i = 0; i < image.width; ++i) image.px[y * image.width + i] = row[i] & 0xffffff;
  }
  XDestroyImage(x);
  return image;
}

std::shared_ptr<const Image> grab(Display* display, Window window, int width, int height,
                                  const std::vector<Frame>& before) {
  Image image = grab_image(display, window, width, height);
  if (!before.empty() && before.back().image->px == image.px) return before.back().image;
  return std::make_shared<const Image>(std::move(image));
}

int x_error(Display*, XErrorEvent*) {
  return 0;  // a window gone between its event and its capture: that frame is skipped
}

// The program's top-level windows, as the root window's events show them.
struct Windows {
  Window splash = 0, main = 0;
  int main_w = 0, main_h = 0, splash_w = 0, splash_h = 0;
  // Where each window stands, to tell whether a person can see it.
  XRectangle splash_at{}, main_at{};
  bool splash_open = false;

  void take_events(Display* display) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == MapNotify && !e.xmap.override_redirect) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, e.xmap.window, &a)) continue;
        const XRectangle at{static_cast<short>(a.x), static_cast<short>(a.y),
                            static_cast<unsigned short>(a.width),
                            static_cast<unsigned short>(a.height)};
        if (a.width < 1000 && !splash) {
          splash = e.xmap.window, splash_w = a.width, splash_h = a.height, splash_at = at;
          splash_open = true;
        } else if (a.width >= 1000 && !main) {
          main = e.xmap.window, main_w = a.width, main_h = a.height, main_at = at;
        }
      } else if (e.type == ConfigureNotify &&
                 (e.xconfigure.window == splash || e.xconfigure.window == main)) {
        const XConfigureEvent& m = e.xconfigure;
        (m.window == splash ? splash_at : main_at) =
            XRectangle{static_cast<short>(m.x), static_cast<short>(m.y),
                       static_cast<unsigned short>(m.width), static_cast<unsigned short>(m.height)};
      } else if ((e.type == UnmapNotify && e.xunmap.window == splash) ||
                 (e.type == DestroyNotify && e.xdestroywindow.window == splash)) {
        splash_open = false;
      }
    }
  }
};

// One capture run: the program's windows, their frames and when the next one is due.
class Recorder {
 public:
  Recorder(Display* display, Capture& c, bool reference, int report_fd)
      : display_(display),
        c_(c),
        reference_(reference),
        report_fd_(report_fd),
        screen_w_(DisplayWidth(display, DefaultScreen(display))),
        screen_h_(DisplayHeight(display, DefaultScreen(display))) {}

  void run() {
    const long long deadline = c_.start_ns + 60'000'000'000LL;
    while (!done_ && monotonic_ns() < deadline) {
      w_.take_events(display_);
      watch_visibility();
      if (reference_ && (w_.splash || w_.main)) read_report();
      const long long now = monotonic_ns();
      if (next_ns_ && now >= next_ns_) {
        next_ns_ += kPeriodMs * 1'000'000LL;
        if (reference_) {
          take_reference_frame(now);
          continue;
        }
        take_frame(now);
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      const long long wait_ns = next_ns_ ? std::max(0LL, next_ns_ - monotonic_ns()) : 20'000'000LL;
      poll(&p, 1, static_cast<int>(std::min(wait_ns / 1'000'000, 20LL)));
    }
    if (reference_ && c_.splash.empty() && c_.main.empty()) {
      std::fprintf(stderr, "reference run: mapped %d, settled %d, painted %d, after %lld ms\n",
                   w_.splash || w_.main, settled_, painted_,
                   (monotonic_ns() - c_.start_ns) / 1'000'000);
    }
  }

 private:
  bool on_screen(const XRectangle& r) const {
    return r.x < screen_w_ && r.y < screen_h_ && r.x + r.width > 0 && r.y + r.height > 0;
  }

  // Frames are taken from the moment a window can be seen.
  void watch_visibility() {
    const long long seen_ns = monotonic_ns();
    if (w_.main && !main_seen_ && on_screen(w_.main_at)) {
      main_seen_ = true;
      w_.splash_open = false;  // covered from here on
      next_ns_ = reference_ ? 0 : seen_ns;
      main_end_ns_ = seen_ns + kMainCaptureMs * 1'000'000LL;
    } else if (w_.splash_open && !main_seen_ && !next_ns_ && !reference_ &&
               on_screen(w_.splash_at)) {
      next_ns_ = seen_ns;
    }
  }

  // A reference: the page reports itself settled (loaded, and a second more).
  void read_report() {
    pollfd r{report_fd_, POLLIN, 0};
    if (poll(&r, 1, 0) > 0) {
      char line[16];
      if (read(report_fd_, line, sizeof line) > 0) {
        next_ns_ = monotonic_ns() + 1;
        settled_ = true;
      } else {
        done_ = true;  // the program ended
      }
    }
  }

  // The page reports load-finished before it has painted on a busy machine: the reference is the
  // frame a second after the first one with any content (not one colour).
  void take_reference_frame(long long now) {
    const bool small = w_.splash != 0;
    Image image = grab_image(display_, small ? w_.splash : w_.main, small ? w_.splash_w : w_.main_w,
                             small ? w_.splash_h : std::min(w_.main_h, kMainRows));
    if (!painted_) {
      const uint32_t first = image.px.empty() ? 0 : image.px[0];
      painted_ = std::count_if(image.px.begin(), image.px.end(),
                               [&](uint32_t p) { return p != first; }) > 50;
      if (painted_) next_ns_ = now + 1'000'000'000LL;
      return;
    }
    (small ? c_.splash : c_.main).push_back({now, std::make_shared<const Image>(std::move(image))});
    done_ = true;
  }

  void take_frame(long long now) {
    if (main_seen_) {
      c_.main.push_back(
          {now, grab(display_, w_.main, w_.main_w, std::min(w_.main_h, kMainRows), c_.main)});
      // Until the page has settled: content below the menu bar's rows (not the page colour
      // alone) for a while.
      const Image& frame = *c_.main.back().image;
      const size_t below = static_cast<size_t>(std::min(80, frame.height)) * frame.width;
      const bool content =
          std::any_of(frame.px.begin() + static_cast<std::ptrdiff_t>(below), frame.px.end(),
                      [&](uint32_t p) { return p != frame.px[below]; });
      if (!content) content_since_ns_ = 0;
      if (content && !content_since_ns_) content_since_ns_ = now;
      const bool settled =
          content_since_ns_ && now - content_since_ns_ >= kMainSettledMs * 1'000'000LL;
      if ((now >= main_end_ns_ && settled) ||
          now >= main_end_ns_ + (kMainCaptureMaxMs - kMainCaptureMs) * 1'000'000LL) {
        done_ = true;
      }
    } else if (w_.splash_open && on_screen(w_.splash_at)) {
      c_.splash.push_back({now, grab(display_, w_.splash, w_.splash_w, w_.splash_h, c_.splash)});
    }
  }

  Display* display_;
  Capture& c_;
  const bool reference_;
  const int report_fd_;
  const int screen_w_;
  const int screen_h_;
  Windows w_;
  long long next_ns_ = 0, main_end_ns_ = 0, content_since_ns_ = 0;
  bool main_seen_ = false, done_ = false, painted_ = false, settled_ = false;
};

// Runs a program and captures its windows. A reference: only the first window's frame, once the
// program reports its page settled, is kept.
Capture capture(Display* display, const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env, bool reference = false) {
  int report[2] = {-1, -1};
  if (reference && pipe(report) != 0) {
    std::perror("pipe");
    return {};  // no frames
  }
  Capture c;
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);
  c.start_ns = monotonic_ns();
  const pid_t pid = spawn(argv, env, report[1]);
  if (report[1] >= 0) close(report[1]);
  Recorder(display, c, reference, report[0]).run();
  XSelectInput(display, root, NoEventMask);
  if (report[0] >= 0) close(report[0]);
  terminate(pid);
  XSync(display, True);
  return c;
}

// ---- judging
// -------------------------------------------------------------------------------------

enum class Verdict { expected, english, colour, other };
const char* name(Verdict v) {
  switch (v) {
    case Verdict::expected:
      return "expected";
    case Verdict::english:
      return "english";
    case Verdict::colour:
      return "page-colour";
    default:
      return "other";
  }
}

struct References {
  Reference fr, en, loader, backend;
  std::vector<size_t> language;  // where the French and English splash differ
};

Verdict judge_splash(const Image& f, const References& r) {
  if (f.width != r.fr.image.width || f.height != r.fr.image.height) return Verdict::other;
  if (is_page(f, r.fr, 0) && matching(f, r.fr.image, 0, &r.language) >= 0.90) {
    return Verdict::expected;
  }
  if (matching(f, r.en.image, 0, &r.language) >= 0.90) return Verdict::english;
  return page_colour_only(f, r.fr) ? Verdict::colour : Verdict::other;
}

Verdict judge_main(const Image& f, const References& r, int dy, const Reference* settled) {
  if (is_page(f, r.loader, dy) || is_page(f, r.backend, dy) ||
      (settled && is_page(f, *settled, 0))) {
    return Verdict::expected;
  }
  return page_colour_only(f, r.loader) || page_colour_only(f, r.backend) ? Verdict::colour
                                                                         : Verdict::other;
}

int menu_offset(const Image& last, const References& r) {
  return bench::menu_offset(last, r.backend);
}

void dump(const fs::path& folder, const std::string& name, const Image& image) {
  if (!folder.empty()) bench::write_ppm(folder / (name + ".ppm"), image);
}

struct WindowResult {
  int frames = 0, not_expected = 0;
  std::map<std::string, int> classes;
  double first_expected_ms = -1;
};

struct RunResult {
  WindowResult splash, main;
};

RunResult judge(const Capture& c, const References& r, const fs::path& folder,
                const std::string& tag) {
  RunResult result;
  auto record = [&](WindowResult& w, const Frame& f, Verdict v, const std::string& window,
                    int index) {
    ++w.frames;
    ++w.classes[name(v)];
    if (v != Verdict::expected) ++w.not_expected;
    if (v == Verdict::expected && w.first_expected_ms < 0) {
      w.first_expected_ms = static_cast<double>(f.t_ns - c.start_ns) / 1e6;
    }
    char file[128];
    std::snprintf(file, sizeof file, "%s-%s-%03d-%s", tag.c_str(), window.c_str(), index, name(v));
    dump(folder, file, *f.image);
  };
  for (size_t i = 0; i < c.splash.size(); ++i) {
    record(result.splash, c.splash[i], judge_splash(*c.splash[i].image, r), "splash", int(i));
  }
  const int dy = c.main.empty() ? 0 : menu_offset(*c.main.back().image, r);
  if (getenv("FRAMES_DEBUG") && !c.main.empty()) {
    const Image& last = *c.main.back().image;
    std::printf("%s: menu offset %d, last frame: all %.3f ink %.3f\n", tag.c_str(), dy,
                matching(last, r.backend.image, dy, nullptr),
                matching(last, r.backend.image, dy, &r.backend.ink));
  }
  // The backend's page fills itself in through the command bridge, which the reference program
  // has not: the run's own last frame is the settled page too, when it holds a page's worth of ink.
  std::optional<Reference> settled;
  if (!c.main.empty()) {
    settled = make_reference(*c.main.back().image);
    if (settled->ink.size() < r.backend.ink.size() / 2) settled.reset();
  }
  for (size_t i = 0; i < c.main.size(); ++i) {
    record(result.main, c.main[i],
           judge_main(*c.main[i].image, r, dy, settled ? &*settled : nullptr), "main", int(i));
  }
  return result;
}

std::string describe(const WindowResult& w) {
  std::string text = std::to_string(w.frames) + " frames:";
  for (const auto& [k, n] : w.classes) text += " " + k + " " + std::to_string(n);
  char t[64];
  std::snprintf(t, sizeof t, "; first expected at %.0f ms", w.first_expected_ms);
  return text + t;
}

// The reference frame of one page alone in a window; nothing when three tries gave none.
std::optional<Reference> reference_of(Display* display, const std::string& self,
                                      const std::string& uri, int w, int h, bool hide) {
  const std::map<std::string, std::string> quiet = {{"NO_AT_BRIDGE", "1"}};
  for (int attempt = 0; attempt < 3; ++attempt) {
    Capture c = capture(display,
                        {self, "--child", "page", uri, std::to_string(w), std::to_string(h),
                         hide ? "hide-status" : "as-is"},
                        quiet, true);
    const auto& frames = c.splash.empty() ? c.main : c.splash;
    if (!frames.empty()) return make_reference(*frames.back().image);
  }
  std::cerr << "no reference frame for " << uri << "\n";
  return std::nullopt;
}

// Every page's reference; the backend's page needs the installed backend running.
std::optional<References> take_references(Display* display, const std::string& self,
                                          const fs::path& stage, const fs::path& dump_folder) {
  References refs;
  const auto fr = reference_of(display, self, "bench://app/splash_veltara.html?lang=fr", kSplashW,
                               kSplashH, true);
  if (!fr) return std::nullopt;
  const auto en = reference_of(display, self, "bench://app/splash_veltara.html?lang=en", kSplashW,
                               kSplashH, true);
  if (!en) return std::nullopt;
  const auto loader = reference_of(display, self, "bench://app/index.html", kMainW, kMainH, false);
  if (!loader) return std::nullopt;
  start_backend(stage, "0");
  auto http = veltara::platform::posix::make_http_client();
  for (int i = 0; i < 100 && !backend_ready(*http); ++i) usleep(50000);
  const auto backend = reference_of(display, self, kBackendUrl, kMainW, kMainH, false);
  stop_backend();
  if (!backend) return std::nullopt;
  refs.fr = *fr;
  refs.en = *en;
  refs.loader = *loader;
  refs.backend = *backend;
  for (size_t i = 0; i < refs.fr.image.px.size(); ++i) {
    if (!near(refs.fr.image.px[i], refs.en.image.px[i])) refs.language.push_back(i);
  }
  dump(dump_folder, "ref-splash-fr", refs.fr.image);
  dump(dump_folder, "ref-splash-en", refs.en.image);
  dump(dump_folder, "ref-loader", refs.loader.image);
  dump(dump_folder, "ref-backend", refs.backend.image);
  std::printf("references: %zu language pixels in the splash, ink %zu / %zu / %zu px\n",
              refs.language.size(), refs.fr.ink.size(), refs.loader.ink.size(),
              refs.backend.ink.size());
  return refs;
}

struct Runs {
  std::vector<RunResult> shell, minimal;
};

// Runs the installed shell and the minimal program `runs` times each, judging their frames.
Runs run_both(Display* display, const std::string& self, const fs::path& stage,
              const fs::path& dump_folder, const References& refs, int runs) {
  const std::map<std::string, std::string> quiet = {{"NO_AT_BRIDGE", "1"}};
  // The shell's private data: French configured, nothing else.
  const fs::path data =
      fs::temp_directory_path() / ("veltara-bench-frames-" + std::to_string(getpid()));
  std::map<std::string, std::string> shell_env = quiet;
  shell_env["LOCALAPPDATA"] = (data / "local").string();
  shell_env["VELTARA_REGISTRY_HKCU"] = (data / "registry").string();
  shell_env["VELTARA_REGISTRY_HKLM"] = (data / "hklm").string();
  shell_env["VELTARA_ADDONS_DIR"] = (data / "no-addons").string();
  shell_env["VELTARA_DEMO_READY_DELAY_MS"] = kReadyDelayMs;

  Runs all;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(data);
    fs::create_directories(data / "local" / "Veltara");
    std::ofstream(data / "local" / "Veltara" / "config.json")
        << "{\n  \"language\": \"fr\",\n  \"network_mode\": \"standard\"\n}";
    const Capture s = capture(display, {(stage / "veltara").string()}, shell_env);
    all.shell.push_back(judge(s, refs, dump_folder, "shell" + std::to_string(run)));
    const Capture m = capture(display, {self, "--child", "minimal", stage.string()}, quiet);
    all.minimal.push_back(judge(m, refs, dump_folder, "minimal" + std::to_string(run)));
    std::printf("run %d\n  shell   splash %s\n          main   %s\n", run + 1,
                describe(all.shell.back().splash).c_str(), describe(all.shell.back().main).c_str());
    std::printf("  minimal splash %s\n          main   %s\n",
                describe(all.minimal.back().splash).c_str(),
                describe(all.minimal.back().main).c_str());
    std::fflush(stdout);
  }
  fs::remove_all(data);
  return all;
}

// One window's frames over all runs of one program.
struct Totals {
  int frames = 0, bad = 0, colour = 0;
  std::vector<double> first_ms;  // the runs that reached an expected frame
  std::map<std::string, int> classes;
};

Totals add_up(const std::vector<RunResult>& runs, bool splash) {
  Totals t;
  for (const auto& r : runs) {
    const auto& w = splash ? r.splash : r.main;
    t.frames += w.frames, t.bad += w.not_expected;
    for (const auto& [k, n] : w.classes) t.classes[k] += n;
    if (w.first_expected_ms >= 0) t.first_ms.push_back(w.first_expected_ms);
  }
  const auto colour = t.classes.find("page-colour");
  if (colour != t.classes.end()) t.colour = colour->second;
  return t;
}

// The rows of one window.
void report(const Runs& all, bool splash) {
  const char* window = splash ? "splash (French configured)" : "main window";
  const Totals shell = add_up(all.shell, splash);
  const Totals minimal = add_up(all.minimal, splash);
  std::string kinds;
  for (const auto& [k, n] : shell.classes) {
    if (k != "expected") kinds += (kinds.empty() ? " (" : ", ") + k + " " + std::to_string(n);
  }
  if (!kinds.empty()) kinds += ")";
  bench::row(std::string("first frames: ") + window + ", not the expected page",
             std::to_string(shell.bad) + " of " + std::to_string(shell.frames) + " frames" + kinds,
             std::to_string(minimal.bad) + " of " + std::to_string(minimal.frames) +
                 " frames minimal WebKitGTK",
             -1, "0", bench::verdict(shell.frames > 0 && shell.bad == 0));
  if (splash) {
    // The looser reading: frames in the page's own colours, the page or its background alone.
    const int foreign = shell.bad - shell.colour;
    bench::row("first frames: splash, not in the page's own colours (grey, English...)",
               std::to_string(foreign) + " of " + std::to_string(shell.frames) + " frames",
               std::to_string(minimal.bad - minimal.colour) + " of " +
                   std::to_string(minimal.frames) + " frames minimal WebKitGTK",
               -1, "0", bench::verdict(shell.frames > 0 && foreign == 0));
  }
  // Medians over the runs that reached an expected frame; a run that never did is named.
  const auto runs_text = [](size_t reached, size_t all) {
    return reached == all
               ? std::string()
               : " (" + std::to_string(reached) + " of " + std::to_string(all) + " runs)";
  };
  const bool complete =
      shell.first_ms.size() == all.shell.size() && minimal.first_ms.size() == all.minimal.size();
  const bool any = !shell.first_ms.empty() && !minimal.first_ms.empty();
  const double ratio = any ? median(shell.first_ms) / median(minimal.first_ms) : -1;
  bench::row(std::string("first frames: ") + window + ", start to first expected frame",
             (shell.first_ms.empty() ? std::string("never")
                                     : bench::format("%.0f ms", median(shell.first_ms))) +
                 runs_text(shell.first_ms.size(), all.shell.size()),
             bench::format("%.0f ms minimal WebKitGTK", median(minimal.first_ms)) +
                 runs_text(minimal.first_ms.size(), all.minimal.size()),
             ratio, "<= 1.10x", bench::verdict(complete && ratio <= 1.10));
}

int drive(int runs, fs::path stage, const fs::path& dump_folder) {
  stage = fs::absolute(stage);
  if (!dump_folder.empty()) fs::create_directories(dump_folder);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "no display\n";
    return 1;
  }
  XSetErrorHandler(x_error);
  const std::string self = fs::canonical("/proc/self/exe");
  const auto refs = take_references(display, self, stage, dump_folder);
  if (!refs) {
    XCloseDisplay(display);
    return 1;
  }
  const Runs all = run_both(display, self, stage, dump_folder, *refs, runs);
  XCloseDisplay(display);
  for (const bool splash : {true, false}) report(all, splash);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "minimal") == 0 && argc == 4) return child_minimal(argv[3]);
    if (std::strcmp(argv[2], "page") == 0 && argc == 7) {
      return child_page(argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                        std::strcmp(argv[6], "hide-status") == 0);
    }
    return 2;
  }
  int runs = 3;
  fs::path stage, dump_folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stage") == 0 && i + 1 < argc) {
      stage = argv[++i];
    } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      dump_folder = argv[++i];
    } else {
      runs = std::atoi(argv[i]);
    }
  }
  if (stage.empty() || !fs::exists(stage / "veltara") || runs < 1) {
    std::cerr << "usage: bench_frames [runs] --stage <installed application> [--dump DIR]\n";
    return 2;
  }
  try {
    return drive(runs, stage, dump_folder);
  } catch (const std::exception& e) {
    std::cerr << "bench_frames: " << e.what() << "\n";
    return 1;
  }
}
