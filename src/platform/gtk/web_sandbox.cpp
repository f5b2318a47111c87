#include "platform/gtk/web_sandbox.hpp"

#include <gio/gio.h>

#include <cerrno>

#include <string_view>

namespace veltara::platform::gtk {

namespace {

// The first line of a program's error output, without surrounding blanks, at most a line's worth.
std::string first_line(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  text = text.substr(0, text.find_first_of("\r\n"));
  text = text.substr(0, 200);
  return std::string(text.substr(0, text.find_last_not_of(kBlanks) + 1));
}

}  // namespace

struct WebSandboxTrial::Run {
  GSubprocess* process = nullptr;
  std::optional<std::string> failure;
  bool waited = false;
};

WebSandboxTrial::WebSandboxTrial(const std::string& bwrap, const std::string& dbus_proxy)
    : run_(std::make_unique<Run>()) {
  // WebKit's own check of a container (WTF's Sandbox.cpp) runs bubblewrap this way; the D-Bus
  // proxy in place of `true` also proves that it is installed and runs inside the sandbox.
  const char* argv[] = {
      bwrap.c_str(),   "--ro-bind",        "/",         "/",    "--proc", "/proc", "--dev", "/dev",
      "--unshare-all", dbus_proxy.c_str(), "--version", nullptr};
  GError* error = nullptr;
  run_->process =
      g_subprocess_newv(argv,
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
                        &error);
  if (!run_->process) {
    run_->failure = error ? std::string(error->message) : bwrap + " cannot be run";
    g_clear_error(&error);
  }
}

WebSandboxTrial::~WebSandboxTrial() {
  if (run_->process && !run_->waited) {
    g_subprocess_force_exit(run_->process);
    g_subprocess_wait(run_->process, nullptr, nullptr);
  }
  if (run_->process) g_object_unref(run_->process);
}

std::optional<std::string> WebSandboxTrial::outcome() {
  if (!run_->process || run_->waited) return run_->failure;
  run_->waited = true;
  GBytes* errors = nullptr;
  GError* error = nullptr;
  if (!g_subprocess_communicate(run_->process, nullptr, nullptr, nullptr, &errors, &error)) {
    run_->failure = std::string("bwrap: ") + error->message;
    g_clear_error(&error);
    return run_->failure;
  }
  std::string said;
  if (errors) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(errors, &size));
    said = first_line(std::string_view(data, size));
    g_bytes_unref(errors);
  }
  if (g_subprocess_get_if_exited(run_->process)) {
    const int status = g_subprocess_get_exit_status(run_->process);
    if (status == 0) return std::nullopt;
    run_->failure = said.empty() ? "bwrap ended with status " + std::to_string(status) : said;
  } else {
    run_->failure = said.empty() ? "bwrap ended by signal " +
                                       std::to_string(g_subprocess_get_term_sig(run_->process))
                                 : said;
  }
  return run_->failure;
}

std::optional<std::string> make_engine_folders(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (!folder.empty() && g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
      const int error = errno;
      return "engine folder " + folder + ": " + g_strerror(error);
    }
  }
  return std::nullopt;
}

}  // namespace veltara::platform::gtk
