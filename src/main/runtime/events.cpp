#include "main/runtime/events.hpp"

#include <utility>

namespace veltara::app {

void emit_to_all(platform::WebShell& shell, const std::string& event, const Json& payload) {
  // A text that is not valid UTF-8 (a file name, say) still reaches the page, mended.
  const std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  for (const auto& label : shell.window_labels()) {
    (void)shell.emit_to(label, event, text);
  }
}

void post_event_to_all(platform::WebShell& shell, std::string event, Json payload) {
  shell.post([&shell, event = std::move(event), payload = std::move(payload)] {
    emit_to_all(shell, event, payload);
  });
}

}  // namespace veltara::app
