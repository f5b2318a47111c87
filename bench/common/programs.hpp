// The programs the screen benchmarks start: the installed backend, reference pages in plain
// WebKitGTK windows, and any program in a process group of its own.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "main/common/backend_address.hpp"

namespace veltara::platform {
class HttpClient;
}

namespace bench {

inline constexpr const char* kBackendUrl = veltara::backend_address::kInterfaceUrl.c_str();

long long monotonic_ns();

// Starts `argv` in a process group of its own with `env` added to this process's environment.
// `report_fd` becomes the program's descriptor 3; its standard output and error go to
// `output_fd`, or nowhere.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int report_fd = -1, int output_fd = -1);
bool port_free();
// A clean stop (SIGTERM, 15 s at most), then whatever is left of the program's group; returns
// once the port 8001 is free again (15 s at most).
void terminate(pid_t pid);

// The installed application's backend (`stage`/binaries), ready after `delay_ms`.
void start_backend(const std::filesystem::path& stage, const char* delay_ms);
void stop_backend();
// The backend started last has ended (it could not take the port, say).
bool backend_exited();
bool backend_ready(veltara::platform::HttpClient& http);

// The default web context with the "bench:" scheme serving the embedded splash and loader
// pages (bench://app/splash_veltara.html, bench://app/index.html).
WebKitWebContext* bench_context();
// An undecorated window of that size, centred, showing `uri`.
GtkWidget* page_window(WebKitWebContext* context, const std::string& uri, int width, int height,
                       const char* stylesheet = nullptr);
// A program showing one page alone in such a window until SIGTERM; it writes "settled" on its
// descriptor 3 a second after the page's load finished. `hide_status` hides the splash's status
// line (it changes with the backend's progress events).
int child_page(const std::string& uri, int width, int height, bool hide_status);
// Ends the GTK main loop and the backend: the programs' SIGTERM handler.
gboolean on_terminate(gpointer);

}  // namespace bench
