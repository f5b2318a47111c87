#include "programs.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "main/assets/asset_server.hpp"
#include "main/assets/embedded.hpp"
#include "platform/posix/http.hpp"

namespace fs = std::filesystem;

namespace bench {
namespace {

std::map<std::string, std::string> pages;
pid_t backend_pid = 0;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const auto found = pages.find(path);
  const std::string& body = found == pages.end() ? pages["/index.html"] : found->second;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), "text/html");
  g_object_unref(stream);
}

}  // namespace

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int report_fd, int output_fd) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // the program and whatever it starts, ended together after the run
    if (report_fd == 3) fcntl(3, F_SETFD, 0);  // kept across exec
    if (report_fd >= 0 && report_fd != 3) dup2(report_fd, 3);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): in a forked child, where only this thread exists
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const int out = output_fd >= 0 ? output_fd : open("/dev/null", O_WRONLY);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::_Exit(127);
  }
  return pid;
}

bool port_free() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(veltara::backend_address::kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return !taken;
}

void terminate(pid_t pid) {
  kill(pid, SIGTERM);
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = waitpid(pid, nullptr, WNOHANG) == pid;
    if (!ended) usleep(50000);
  }
  kill(-pid, SIGKILL);
  if (!ended) waitpid(pid, nullptr, 0);
  for (int i = 0; i < 300 && !port_free(); ++i) usleep(50000);
}

void start_backend(const fs::path& stage, const char* delay_ms) {
  fs::path program;
  for (const auto& entry : fs::directory_iterator(stage / "binaries")) {
    if (entry.is_regular_file() && access(entry.path().c_str(), X_OK) == 0) program = entry.path();
  }
  backend_pid = fork();
  if (backend_pid == 0) {
    // NOLINTBEGIN(concurrency-mt-unsafe): in a forked child, where only this thread exists
    setenv("VELTARA_SECURITY_TOKEN", "bench-frames-token-000000000000000000000000000000", 1);
    setenv("VELTARA_NETWORK_MODE", "standard", 1);
    setenv("VELTARA_EDITION", "veltara", 1);
    setenv("VELTARA_DEMO_READY_DELAY_MS", delay_ms, 1);
    // NOLINTEND(concurrency-mt-unsafe)
    if (chdir(program.parent_path().c_str()) != 0) std::_Exit(127);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
}

void stop_backend() {
  if (backend_pid > 0) {
    kill(backend_pid, SIGKILL);
    waitpid(backend_pid, nullptr, 0);
    backend_pid = 0;
  }
}

bool backend_exited() {
  if (backend_pid > 0 && waitpid(backend_pid, nullptr, WNOHANG) == backend_pid) {
    backend_pid = 0;
    return true;
  }
  return false;
}

bool backend_ready(veltara::platform::HttpClient& http) {
  veltara::platform::HttpRequest request;
  request.url = veltara::backend_address::kReadyUrl.c_str();
  request.connect_timeout = std::chrono::milliseconds(500);
  request.read_timeout = std::chrono::milliseconds(800);
  const auto response = http.send(request);
  return response && response->status == 200 &&
         response->body.find("\"ready\":true") != std::string::npos;
}

WebKitWebContext* bench_context() {
  veltara::assets::AssetServer assets(veltara::assets::embedded_assets());
  for (const char* page : {"/splash_veltara.html", "/index.html"}) {
    pages[page] = assets.read(page).value_or("<html></html>");
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  return context;
}

GtkWidget* page_window(WebKitWebContext* context, const std::string& uri, int width, int height,
                       const char* stylesheet) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (stylesheet) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(stylesheet, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  return window;
}

gboolean on_terminate(gpointer) {
  stop_backend();
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int child_page(const std::string& uri, int width, int height, bool hide_status) {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = bench_context();
  GtkWidget* window =
      page_window(context, uri, width, height,
                  hide_status ? "#status { visibility: hidden !important; }" : nullptr);
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     g_timeout_add(
                         1000,
                         [](gpointer) -> gboolean {
                           if (write(3, "settled\n", 8) < 0) std::_Exit(2);
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                   }),
                   nullptr);
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);
  gtk_main();
  return 0;
}

}  // namespace bench
