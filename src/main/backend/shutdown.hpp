#pragma once

#include <chrono>
#include <memory>

#include "main/backend/backend_files.hpp"
#include "main/common/backend_address.hpp"
#include "main/editions/edition.hpp"
#include "main/runtime/backend_slot.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"

namespace veltara::backend {

// The word in "X-Veltara-Source" that names the shell's close path; the backend only honours a
// shutdown request that carries it.
inline constexpr const char* kShutdownSource = "shell-close";
// How long the shutdown request may take: the close must not hang on a backend that stopped
// answering.
inline constexpr std::chrono::milliseconds kShutdownRequestTimeout = std::chrono::seconds{2};
// The pause after the shutdown request, for the backend to end by itself before it is killed.
inline constexpr std::chrono::milliseconds kShutdownGrace{500};
inline constexpr const char* kServerCommandLine = "%uvicorn%main:app%";

struct StopContext {
  platform::Processes& processes;
  platform::HttpClient& http;
  const editions::EditionManifest& edition;
  std::shared_ptr<app::BackendSlot> slot;  // none: nothing was ever registered
  Sleeper sleep;                           // empty: real pauses
};

// Stops the backend for good before the application exits: the shutdown request and a 500 ms grace
// pause (only while the listener on port 8001 is the backend's own), a forced kill of the recorded
// process, then the kills by process tree, of the orphans the shell adopted from it, and by image
// names, and the sweep for stray server processes. Runs on the UI thread and blocks until done,
// holding the slot's lock throughout. Nothing in it can fail visibly.
void stop_backend(const StopContext& ctx);

}  // namespace veltara::backend
