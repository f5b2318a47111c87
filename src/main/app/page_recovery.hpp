#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "base/result.hpp"
#include "platform/webshell.hpp"

namespace veltara::app {

// What a window does when the browser engine's process behind its page ends (a crash, an
// out-of-memory kill, the engine's memory limit, the system): the page is gone, the window and
// the backend stay. The window loads the page it had committed again, at most kMaxReloads times
// in kReloadPeriod; past that, or when the page cannot be loaded, it shows the embedded stopped
// page, which offers to reload the page or to quit. Each ending writes one line on standard
// output. Never restarts the backend: its state is the user's work.
class PageRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The URL of the stopped page for a window, in the application's language and colours.
  using StoppedPageUrl = std::function<std::string(const std::string& label)>;

  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::seconds kReloadPeriod{60};

  PageRecovery(platform::WebShell& shell, Clock now, StoppedPageUrl stopped_page)
      : shell_(shell), now_(std::move(now)), stopped_page_(std::move(stopped_page)) {}

  // The window's web process ended (a web_process_ended event).
  void on_web_process_ended(const std::string& label, const platform::WindowEvent& event);
  // The stopped page's "Recharger": loads the window's page again (not counted as automatic).
  Result<void> reload(const std::string& label);
  // The window is gone.
  void forget(const std::string& label) { windows_.erase(label); }

 private:
  struct Window {
    std::deque<std::chrono::steady_clock::time_point> reloads;  // automatic ones, in the period
    std::string page;  // the page to load again: the last one committed but the stopped page
  };
  // The page to load again in the window; "" when there is none.
  std::string page_of(const std::string& label, const Window& window) const;
  // Shows the stopped page; `why` ends the console line.
  void show_stopped_page(const std::string& label, const std::string& head, const std::string& why);

  platform::WebShell& shell_;
  Clock now_;
  StoppedPageUrl stopped_page_;
  std::map<std::string, Window> windows_;
};

// How the console line names why the process ended.
const char* web_process_end_text(platform::WebProcessEnd reason);

}  // namespace veltara::app
