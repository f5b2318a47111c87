#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltara::platform::gtk {

// The programs WebKitGTK runs each web process and its D-Bus proxy under when its sandbox is on.
// WebKit has these paths compiled in and never searches PATH for them.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDBusProxy = "/usr/bin/xdg-dbus-proxy";

// A trial run of the browser engine's sandbox: bubblewrap unsharing every namespace (user, mount,
// PID, network with its loopback, IPC, UTS, cgroup), with /proc and /dev of its own, running the
// D-Bus proxy inside. This is what WebKit does for every web process, and where it cannot, WebKit
// does not fall back: it ends the whole program at its first web process ("Failed to fully launch
// dbus-proxy"). Such systems exist: no bubblewrap, unprivileged user namespaces turned off, or a
// security policy denying them (Ubuntu's AppArmor restriction).
//
// Started by the constructor and waited for by outcome(), so that the caller can do other work
// meanwhile (the trial takes tens of milliseconds, mostly the kernel making the namespaces).
class WebSandboxTrial {
 public:
  explicit WebSandboxTrial(const std::string& bwrap = kBubblewrap,
                           const std::string& dbus_proxy = kDBusProxy);
  ~WebSandboxTrial();
  WebSandboxTrial(const WebSandboxTrial&) = delete;
  WebSandboxTrial& operator=(const WebSandboxTrial&) = delete;

  // Waits for the trial once: nothing when the sandbox works here, otherwise why not, as one line
  // (bubblewrap's own message where it gave one).
  std::optional<std::string> outcome();

 private:
  struct Run;
  std::unique_ptr<Run> run_;
};

// WebKit binds the engine's data and cache folders into the sandbox, and a folder it cannot bind
// fails the web process the same way ("Can't find source path"). Creates each folder that is not
// empty (mode 0700, with its parents); nothing when all exist, otherwise why one cannot.
std::optional<std::string> make_engine_folders(const std::vector<std::string>& folders);

}  // namespace veltara::platform::gtk
