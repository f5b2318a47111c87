/*
 * Brings up GTK and the shell, starts the browser engine on first use, and takes both down in a
 * fixed order. create() opens the display and passes the sandbox trial to the Shell, whose
 * constructor already needs that display. engine() turns the trial's outcome into the sandbox
 * setting, builds the one web context and returns it from then on. The destructor unhooks
 * callbacks and windows before it releases that context.
 */
#include "platform/gtk/gtk_webshell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/gtk/app_identity.hpp"
#include "platform/gtk/engine_quirks.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/gtk/web_sandbox.hpp"

namespace veltara::platform::gtk {

namespace {

// Ephemeral wins over both folders. With one folder set, the other stays at WebKit's default: a
// cache directory alone passes null for the data directory.
GRef<WebKitWebContext> new_data_context(const GtkWebShellOptions& options) {
  if (options.ephemeral) return GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  if (options.data_directory.empty() && options.cache_directory.empty()) {
    return GRef<WebKitWebContext>::adopt(webkit_web_context_new());
  }
  const auto folder = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folder(options.data_directory), "base-cache-directory",
      folder(options.cache_directory), nullptr);
  auto context =
      GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data));
  // The context holds its own reference to the data manager; this drops the one from its creation.
  g_object_unref(data);
  return context;
}

GRef<WebKitWebContext> new_web_context(const GtkWebShellOptions& options) {
  auto context = new_data_context(options);
  // Set either way, before any web process exists: WEBKIT_FORCE_SANDBOX=1 in the environment
  // turns the sandbox on by itself, on a system the trial found unable to run it.
  webkit_web_context_set_sandbox_enabled(context.get(), options.sandbox ? TRUE : FALSE);
  return context;
}

}  // namespace

Shell::Shell(const GtkWebShellOptions& options, std::unique_ptr<WebSandboxTrial> trial)
    : options_(options), trial_(std::move(trial)) {
  // Wayland gives a client no say in where its top-level windows stand.
  places_windows_ = window_system() != "wayland";
}

WebKitWebContext* Shell::engine() {
  if (context_) return context_.get();
  GtkWebShellOptions effective = options_;
  std::string sandbox_off = "not asked for";
  if (trial_) {
    auto unusable = trial_->outcome();
    // Folders are made only when the trial passed and the engine writes to disk. A reason returned
    // here turns the sandbox off just as a failed trial does.
    if (!unusable && !options_.ephemeral) {
      unusable = make_engine_folders({options_.data_directory, options_.cache_directory});
    }
    effective.sandbox = !unusable;
    sandbox_off = unusable.value_or("");
    trial_.reset();
  }
  if (!effective.sandbox) sandbox_off_ = sandbox_off;
  context_ = new_web_context(effective);
  // Owned by the context's registration, whose callback deletes it; the shell keeps a plain
  // pointer so that its destructor can clear the way back.
  scheme_target_ = new SchemeTarget{this};
  webkit_web_context_register_uri_scheme(
      context_.get(), kScheme, &Shell::on_scheme_request, scheme_target_,
      [](gpointer data) noexcept { delete static_cast<SchemeTarget*>(data); });
  // Embedded pages are the shell's own: a secure context, reachable by fetch from themselves.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // The engine's own switch leaves the sandbox off whatever the shell asks.
  if (effective.sandbox && !webkit_web_context_get_sandbox_enabled(context_.get())) {
    sandbox_off_ = "turned off by WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";
  }
  return context_.get();
}

Shell::~Shell() {
  if (deferred_timer_ != 0) g_source_remove(deferred_timer_);
  drop_handlers();
  // Emptied first, so that whatever destroying a window calls back finds none listed. The extra
  // reference below keeps each widget valid until its destroy, after its record is gone.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, w] : windows) {
    GRef<GtkWidget> window = w->window;
    w.reset();
    gtk_widget_destroy(window.get());
  }
  for (guint source : signal_sources_) g_source_remove(source);
  tray_.remove();
  // Before the context goes, as releasing it can delete the target. A context still referenced
  // elsewhere then finds null instead of a dead shell.
  if (scheme_target_) scheme_target_->shell = nullptr;
  context_.reset();
  if (loop_) g_main_loop_unref(loop_);
}

void Shell::sync_display() {
  check_ui_thread();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

// A null display fails both type checks and yields "none"; another backend yields its GObject type
// name, such as GdkBroadwayDisplay.
std::string Shell::window_system() const {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return "wayland";
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return "x11";
#endif
  return display ? G_OBJECT_TYPE_NAME(display) : "none";
}

std::vector<std::string> Shell::window_labels_impl() const {
  std::vector<std::string> labels;
  labels.reserve(windows_.size());
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

Result<std::unique_ptr<GtkWebShell>> GtkWebShell::create(const GtkWebShellOptions& options) {
  return create(nullptr, nullptr, options);
}

Result<std::unique_ptr<GtkWebShell>> GtkWebShell::create(int* argc, char*** argv,
                                                         const GtkWebShellOptions& options) {
  // First, while no other thread runs: it may set the engine's environment.
  apply_engine_quirks();
  // The sandbox's trial runs while the toolkit connects to the display.
  std::unique_ptr<WebSandboxTrial> trial;
  // Left null when no sandbox is asked for, which engine() records as "not asked for".
  if (options.sandbox) trial = std::make_unique<WebSandboxTrial>();
  set_program_name(options.program_name);
  // Has to come before gtk_init_check, which opens the display.
  if (!options.display_backends.empty()) gdk_set_allowed_backends(options.display_backends.c_str());
  if (!gtk_init_check(argc, argv)) {
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const char* display = g_getenv("DISPLAY");
    if (!wayland && !display)
      return make_error("no display (neither WAYLAND_DISPLAY nor DISPLAY is set)");
    // With WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 the message ends in "(Wayland wayland-0, X11
    // :0)"; with DISPLAY alone, in "(X11 :0)".
    std::string tried;
    if (wayland) tried = std::string("Wayland ") + wayland;
    if (display) tried += (tried.empty() ? "X11 " : ", X11 ") + std::string(display);
    return make_error("cannot open display (" + tried + ")");
  }
  set_program_class(options.program_name);
  set_default_window_icons(options.icon_files);
  // The engine waits for the trial when it starts (Shell::engine).
  return std::unique_ptr<GtkWebShell>(std::make_unique<Shell>(options, std::move(trial)));
}

}  // namespace veltara::platform::gtk
