#pragma once

#include <string>

#include "base/json.hpp"
#include "platform/webshell.hpp"

namespace veltara::app {

// Sends a named event to every window of the application; a window's page receives it if it
// listens for that name. UI thread only. Windows that refuse it are skipped.
void emit_to_all(platform::WebShell& shell, const std::string& event, const Json& payload);

// The same from any thread: hands the event to the UI thread and returns at once. Events posted
// by one thread arrive in the order they were posted, and before anything that thread posts later.
void post_event_to_all(platform::WebShell& shell, std::string event, Json payload);

}  // namespace veltara::app
