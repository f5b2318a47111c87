// Start-up benchmark: time from process start to the splash page's load-finished, and the UI
// process's resident memory at that moment, for the shell and for a minimal WebKitGTK program
// (one 500 x 400 window on a custom-scheme page) measured in the same run. The shell runs its
// pages in the browser engine's sandbox, the minimal program does not (WebKitGTK's default); the
// shell without the sandbox is measured too, for the sandbox's own cost.
//
//   bench_startup [runs]                   drives all three, alternating; prints medians, ratios
//   bench_startup --child shell            one measured start of the shell's own start-up code
//   bench_startup --child shell-unsandboxed  the same with the sandbox not asked for
//   bench_startup --child minimal          one measured start of the minimal program
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "../bench_row.hpp"
#include "base/console.hpp"
#include "main/app/application.hpp"
#include "main/assets/asset_server.hpp"
#include "main/assets/embedded.hpp"
#include "platform/gtk/gtk_webshell.hpp"
#include "platform/posix/file_registry.hpp"
#include "platform/posix/http.hpp"
#include "platform/posix/posix_environment.hpp"
#include "platform/posix/process.hpp"
#include "platform/posix/secure_random.hpp"

namespace {

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Reported on file descriptor 3 so the shell's own diagnostics on stdout don't get in the way.
void report_and_exit() {
  const std::string line = std::to_string(monotonic_ns()) + " " + std::to_string(rss_kb()) + "\n";
  if (write(3, line.data(), line.size()) < 0) std::_Exit(2);
  std::_Exit(0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) report_and_exit();
}

int child_shell(bool sandbox) {
  using namespace veltara;
  console::set_sink([](console::Stream, std::string_view) {});
  platform::posix::PosixEnvironment env;
  auto registry = platform::posix::FileRegistry::from_environment();
  platform::posix::OpenSslRandom random;
  auto http = platform::posix::make_http_client();
  auto processes = platform::posix::make_processes();
  std::unique_ptr<platform::gtk::GtkWebShell> shell;
  app::Application application({env, registry, *http, *processes, random},
                               assets::embedded_assets());
  application.prepare();
  platform::gtk::GtkWebShellOptions options;
  options.sandbox = sandbox;
  auto created = platform::gtk::GtkWebShell::create(options);
  if (!created) return 1;
  shell = std::move(*created);
  // A sandbox asked for and not running would measure the wrong thing.
  if (sandbox && !shell->sandbox_off().empty()) {
    std::cerr << "sandbox off: " << shell->sandbox_off() << "\n";
    return 1;
  }
  if (!application.start(*shell)) return 1;
  g_signal_connect(shell->native_web_view(app::kSplashLabel), "load-changed",
                   G_CALLBACK(on_load_changed), nullptr);
  return application.run();
}

std::string splash_page;

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(
      splash_page.data(), static_cast<gssize>(splash_page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(splash_page.size()),
                                   "text/html");
  g_object_unref(stream);
}

int child_minimal() {
  veltara::assets::AssetServer assets(veltara::assets::embedded_assets());
  splash_page = assets.read("/splash_veltara.html").value_or("<html></html>");
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/splash.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

struct Sample {
  double ms;
  long kb;
};

// One start of this program in `mode`; nothing when the run failed.
std::optional<Sample> measure(const char* self, const char* mode,
                              const std::filesystem::path& data) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const long long start = monotonic_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 3);
    // NOLINTBEGIN(concurrency-mt-unsafe): in a forked child, where only this thread exists
    setenv("LOCALAPPDATA", data.c_str(), 1);
    setenv("VELTARA_REGISTRY_HKCU", (data / "registry").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // NOLINTEND(concurrency-mt-unsafe)
    execl(self, self, "--child", mode, static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  close(fds[1]);
  char buffer[128] = {};
  ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0) {
    std::cerr << mode << " run failed\n";
    return std::nullopt;
  }
  long long end = 0;
  long kb = 0;
  std::sscanf(buffer, "%lld %ld", &end, &kb);
  return Sample{static_cast<double>(end - start) / 1e6, kb};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "shell") == 0) return child_shell(true);
    if (std::strcmp(argv[2], "shell-unsandboxed") == 0) return child_shell(false);
    return child_minimal();
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  const auto data = std::filesystem::temp_directory_path() / "veltara-bench-startup";
  std::filesystem::remove_all(data);
  std::vector<double> shell_ms, shell_kb, minimal_ms, minimal_kb, open_ms, open_kb;
  // The first start writes the settings; not counted.
  if (!measure(argv[0], "shell", data) || !measure(argv[0], "minimal", data)) return 1;
  for (int i = 0; i < runs; ++i) {
    const auto s = measure(argv[0], "shell", data);
    const auto m = measure(argv[0], "minimal", data);
    const auto o = measure(argv[0], "shell-unsandboxed", data);
    if (!s || !m || !o) return 1;
    shell_ms.push_back(s->ms);
    shell_kb.push_back(static_cast<double>(s->kb));
    minimal_ms.push_back(m->ms);
    minimal_kb.push_back(static_cast<double>(m->kb));
    open_ms.push_back(o->ms);
    open_kb.push_back(static_cast<double>(o->kb));
  }
  std::filesystem::remove_all(data);
  std::printf("start to splash load-finished, median of %d runs\n", runs);
  std::printf("  shell   %8.1f ms  %8.0f kB resident\n", median(shell_ms), median(shell_kb));
  std::printf("  minimal %8.1f ms  %8.0f kB resident\n", median(minimal_ms), median(minimal_kb));
  std::printf("  shell without sandbox %8.1f ms  %8.0f kB resident\n", median(open_ms),
              median(open_kb));
  const double time_ratio = median(shell_ms) / median(minimal_ms);
  const double memory_ratio = median(shell_kb) / median(minimal_kb);
  std::printf("  ratio   time %.3f  memory %.3f  (targets <= 1.10)\n", time_ratio, memory_ratio);
  bench::row("start-up: start to splash loaded", bench::format("%.1f ms", median(shell_ms)),
             bench::format("%.1f ms minimal WebKitGTK", median(minimal_ms)), time_ratio, "<= 1.10x",
             bench::verdict(time_ratio <= 1.10));
  bench::row("start-up: UI process resident at splash", bench::format("%.0f kB", median(shell_kb)),
             bench::format("%.0f kB minimal WebKitGTK", median(minimal_kb)), memory_ratio,
             "<= 1.10x", bench::verdict(memory_ratio <= 1.10));
  const double sandbox_ratio = median(shell_ms) / median(open_ms);
  bench::row("start-up: the same, sandbox against none", bench::format("%.1f ms", median(shell_ms)),
             bench::format("%.1f ms shell without sandbox", median(open_ms)), sandbox_ratio, "-",
             "-");
  return 0;
}
