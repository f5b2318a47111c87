#include "platform/gtk/page_script.hpp"

#include <cstdint>
#include <cstdio>

namespace veltara::platform::gtk {

namespace {

// Runs before any script of the page. Listeners live in this closure; the shell reaches them
// through a hidden, non-writable delivery function. A listener that throws does not keep the
// others from their event.
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'veltaraShell')) return;
  const listeners = new Map();

  function listen(event, handler) {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      throw new TypeError('veltaraShell.listen(event, handler): a name and a function are expected');
    }
    const entry = { handler };
    let list = listeners.get(event);
    if (!list) {
      list = [];
      listeners.set(event, list);
    }
    list.push(entry);
    return function unlisten() {
      const current = listeners.get(event);
      if (!current) return;
      const index = current.indexOf(entry);
      if (index >= 0) current.splice(index, 1);
      if (current.length === 0) listeners.delete(event);
    };
  }

  function deliver(event, payloadText) {
    const list = listeners.get(event);
    if (!list) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      console.error('veltaraShell: unreadable payload for event ' + event, error);
      return;
    }
    for (const entry of list.slice()) {
      try {
        entry.handler(payload);
      } catch (error) {
        console.error('veltaraShell: listener of ' + event + ' failed', error);
      }
    }
  }

  Object.defineProperty(window, '__veltaraShellDeliver', { value: deliver });
  Object.defineProperty(window, 'veltaraShell', {
    value: Object.freeze({ listen }),
    enumerable: true,
  });
})();
)JS";

void append_escape(std::string& out, uint32_t unit) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
  out += buffer;
}

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances i, or returns
// U+FFFD and advances by one byte when the sequence is malformed.
uint32_t next_code_point(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t cp = 0;
  uint32_t min = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return cp;
}

}  // namespace

const std::string& shell_page_script() {
  static const std::string script = kPageScript;
  return script;
}

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp >= 0x20 && cp < 0x7F) {
          out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
          append_escape(out, cp);
        } else {
          const uint32_t v = cp - 0x10000;
          append_escape(out, 0xD800 + (v >> 10));
          append_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
  }
  out += '"';
  return out;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  std::string script = "if (typeof window.__veltaraShellDeliver === 'function') ";
  script += "window.__veltaraShellDeliver(";
  script += js_string_literal(event);
  script += ", ";
  script += js_string_literal(payload_json);
  script += ");";
  return script;
}

}  // namespace veltara::platform::gtk
