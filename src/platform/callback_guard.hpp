#pragma once

#include <exception>
#include <string>

#include "base/console.hpp"

namespace veltara::platform {

// A toolkit calls the shell's C++ code from C frames (signal handlers, idle sources, the asset
// scheme, menu and tray callbacks), which an exception must never unwind through: it is reported
// on the console and the toolkit is given `fallback`.
inline void report_callback_failure(const char* what) noexcept {
  try {
    console::err(std::string("[Shell] Gestionnaire en échec : ") + what);
  } catch (...) {  // nothing left to report with
  }
}

template <class F>
auto guarded(F&& f, decltype(f()) fallback) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    report_callback_failure(e.what());
  } catch (...) {
    report_callback_failure("exception inconnue");
  }
  return fallback;
}

template <class F>
void guarded_void(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    report_callback_failure(e.what());
  } catch (...) {
    report_callback_failure("exception inconnue");
  }
}

}  // namespace veltara::platform
