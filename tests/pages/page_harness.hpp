#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// NOLINTBEGIN(bugprone-reserved-identifier): the toolkits' own struct tags
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
// NOLINTEND(bugprone-reserved-identifier)

namespace veltara::pages_test {

// One 500 x 400 window with a WebKit view that serves the built pages under the shell's
// content-security policy. Every page load starts with a probe script that replaces the page's
// timers by a virtual clock (window.__clock) and records script errors and policy violations;
// with_shell adds a stand-in for the shell's page-side event interface (window.veltaraShell) whose
// listeners the test fires through window.__shell.emit(name, payload).
class PageHarness {
 public:
  static constexpr int kWidth = 500;
  static constexpr int kHeight = 400;

  explicit PageHarness(std::filesystem::path pages_dir);
  ~PageHarness();
  PageHarness(const PageHarness&) = delete;
  PageHarness& operator=(const PageHarness&) = delete;

  // Loads "/<page>" and waits until it has finished loading. Returns false on a load failure.
  bool load(std::string_view page, bool with_shell = true);

  // Runs `body` as the body of an async function in the page and returns its result as JSON
  // (null for undefined). A script exception becomes {"exception": message}.
  nlohmann::json js(std::string_view body);

  // Fires a shell event with a string payload.
  void emit(std::string_view event, std::string_view payload);

  // Advances the page's virtual clock, running every timer that falls due on the way.
  void advance(int milliseconds);

  // Freezes the page's animations at fixed points and writes the visible area as a PNG.
  bool screenshot(const std::filesystem::path& file);

 private:
  std::filesystem::path pages_dir_;
  WebKitWebContext* context_ = nullptr;  // serves pages_dir_
  WebKitUserContentManager* scripts_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

}  // namespace veltara::pages_test
