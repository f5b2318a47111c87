/*
 * Runs the GLib main loop and brings work into it: posted functions and termination signals. Exit
 * leaves a status and a flag for the run method to read, so it works before the loop starts as
 * well as during it.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <functional>
#include <utility>

#include "platform/gtk/shell.hpp"

namespace veltara::platform::gtk {

// Runs fn on the UI thread (the default main context), later.
void post_to_ui(std::function<void()> fn) {
  using Task = std::function<void()>;
  // The destroy callback frees the task, so it is freed even if its source is removed before
  // running.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded_void(*static_cast<Task*>(data));
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(fn)), [](gpointer data) noexcept { delete static_cast<Task*>(data); });
}

// --- run loop -----------------------------------------------------------------------------------

int Shell::run_impl() {
  // Quitting a loop that is not yet running has no effect, so an earlier exit is known only by
  // this flag.
  if (!exit_requested_) {
    if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
  }
  exit_requested_ = false;
  return exit_status_;
}

void Shell::exit_impl(int status) {
  exit_status_ = status;
  exit_requested_ = true;
  tray_.remove();
  if (loop_) g_main_loop_quit(loop_);
}

gboolean Shell::on_termination_signal(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  guarded_void([shell] {
    auto handler = shell->termination_handler();  // the handler may replace itself
    if (handler) handler();
  });
  // The watch stays, so a second signal calls the handler again.
  return G_SOURCE_CONTINUE;
}

void Shell::watch_termination_impl(bool watch) {
  if (watch && signal_sources_.empty()) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      // GLib calls this from the main loop, not in signal context, so the handler may run ordinary
      // code.
      signal_sources_.push_back(g_unix_signal_add(signal, &Shell::on_termination_signal, this));
    }
  } else if (!watch) {
    // Removing the last source gives the signals back their default action.
    for (guint source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
  }
}

void Shell::post_impl(std::function<void()> fn) {
  post_to_ui(std::move(fn));
}

}  // namespace veltara::platform::gtk
