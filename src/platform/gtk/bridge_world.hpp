#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/page_state.hpp"

namespace veltara::platform::gtk {

// WebKit's side of the page script's command calls (platform/page_script.hpp): the shell's
// private script world and the message handler registered in it. Only the relay below runs there,
// in the top frame of each page; it carries the page's command calls to the shell.
inline constexpr const char* kBridgeWorld = "veltara-bridge";
inline constexpr const char* kBridgeHandler = "veltaraBridge";
// Every message starts with the token of the document that sent it (hexadecimal).
inline constexpr size_t kBridgeTokenLength = kDocumentTokenLength;

// The relay injected at document start into the top frame, in kBridgeWorld.
const std::string& bridge_world_script();

// The script, run in kBridgeWorld, that hands a newly committed document its token and sends the
// calls that waited for it.
std::string bridge_token_script(std::string_view token);

}  // namespace veltara::platform::gtk
