#pragma once

#include <memory>
#include <optional>
#include <string>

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

}  // namespace veltara::platform::gtk
