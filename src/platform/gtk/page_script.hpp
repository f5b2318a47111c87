#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/page_state.hpp"

namespace veltara::platform::gtk {

// The script injected at document start into the top frame of every window's page. It defines
// the frozen `window.veltaraShell`. Everything the shell offers to pages is added here, so the
// page-side interface stays in one place.
const std::string& shell_page_script();

// The shell's private script world and the message handler registered in it. Only the script
// below runs there, in the top frame of each page; it relays the page's command calls.
inline constexpr const char* kBridgeWorld = "veltara-bridge";
inline constexpr const char* kBridgeHandler = "veltaraBridge";
// Every message starts with the token of the document that sent it (hexadecimal).
inline constexpr size_t kBridgeTokenLength = kDocumentTokenLength;

// The relay injected at document start into the top frame, in kBridgeWorld.
const std::string& bridge_world_script();

// The script, run in kBridgeWorld, that hands a newly committed document its token and sends the
// calls that waited for it.
std::string bridge_token_script(std::string_view token);

// A JavaScript string literal (with its quotes) for arbitrary UTF-8 text. The result is pure
// ASCII: quotes, backslashes, control and line-separator characters and every non-ASCII
// character are escaped; malformed UTF-8 becomes U+FFFD. Safe to place anywhere in a script.
std::string js_string_literal(std::string_view text);

// The script that hands one event to the page's listeners. The payload travels as a string
// literal and is parsed with JSON.parse in the page; it is never run as code.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace veltara::platform::gtk
