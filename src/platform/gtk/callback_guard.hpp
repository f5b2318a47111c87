#pragma once

#include <cstdio>
#include <exception>

namespace veltara::platform::gtk {

inline void report_handler_failure(const char* what) {
  std::fprintf(stderr, "[Shell] Gestionnaire en échec : %s\n", what);
}

// Runs a program callback from a GTK signal: an exception must not unwind through C frames.
template <class F>
auto guarded(F&& f, decltype(f()) fallback) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    report_handler_failure(e.what());
  } catch (...) {
    report_handler_failure("exception inconnue");
  }
  return fallback;
}

template <class F>
void guarded_void(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    report_handler_failure(e.what());
  } catch (...) {
    report_handler_failure("exception inconnue");
  }
}

}  // namespace veltara::platform::gtk
