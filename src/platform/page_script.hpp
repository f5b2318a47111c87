#pragma once

#include <string>
#include <string_view>

namespace veltara::platform {

// The script injected at document start into the top frame of every window's page, whatever the
// browser engine. It defines the frozen `window.veltaraShell`. Everything the shell offers to
// pages is added here, so the page-side interface stays in one place.
//
// Its command calls leave the page as a cancelable CustomEvent "veltara-shell-request" on the
// document, whose detail is "<id>\n<message JSON>"; the toolkit layer's relay takes it (cancels it
// and stops it), carries the message to the shell with the sending document's token, and answers
// with a CustomEvent "veltara-shell-reply" whose detail is "<id>\n<reply JSON>". A request that
// nothing cancels is refused in the page at once.
const std::string& shell_page_script();

// A JavaScript string literal (with its quotes) for arbitrary UTF-8 text. The result is pure
// ASCII: quotes, backslashes, control and line-separator characters and every non-ASCII
// character are escaped; malformed UTF-8 becomes U+FFFD. Safe to place anywhere in a script.
std::string js_string_literal(std::string_view text);

// The script that hands one event to the page's listeners. The payload travels as a string
// literal and is parsed with JSON.parse in the page; it is never run as code.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace veltara::platform
