#include "platform/page_script.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace veltara::platform {

namespace {

// Runs before any script of the page, in the page's own script world. Listeners and calls in
// flight live in this closure; the shell reaches the listeners through a hidden, non-writable
// delivery function. A listener that throws does not keep the others from their event.
//
// Calls travel as DOM events on the document: the request ("<id>\n<JSON>") to the toolkit layer's
// relay (see page_script.hpp), the reply ("<id>\n<reply JSON>") back. The
// page's scripts run after this one and may replace globals, so the functions the bridge relies
// on are kept here first. Every call settles once: with the reply's value, or with its error
// text; a request that nothing takes is refused at once.
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'veltaraShell')) return;
  const apply = Reflect.apply;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const NativePromise = Promise;
  const NativeCustomEvent = CustomEvent;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const doc = document;
  const REQUEST = 'veltara-shell-request';
  const REPLY = 'veltara-shell-reply';
  const MAX_MESSAGE = 32 * 1024 * 1024;
  const listeners = new Map();
  const calls = new Map();
  let lastId = 0;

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

  function describe(error) {
    return String(error && error.message !== undefined ? error.message : error);
  }

  function settle(event) {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const cut = text.indexOf('\n');
    if (cut <= 0) return;
    const id = Number(text.slice(0, cut));
    const call = apply(mapGet, calls, [id]);
    if (call === undefined) return;
    apply(mapDelete, calls, [id]);
    apply(stopImmediatePropagation, event, []);
    let reply;
    try {
      reply = parse(text.slice(cut + 1));
    } catch (error) {
      call.reject('Reponse illisible du shell : ' + describe(error));
      return;
    }
    const isObject = reply !== null && typeof reply === 'object';
    if (isObject && reply.ok === true) {
      call.resolve(reply.value);
    } else {
      const error = isObject ? reply.error : undefined;
      call.reject(typeof error === 'string' ? error : 'Reponse invalide du shell');
    }
  }

  function invoke(name, args) {
    return new NativePromise(function (resolve, reject) {
      if (typeof name !== 'string') {
        reject('veltaraShell.invoke(name, args) : le nom de la commande doit etre un texte');
        return;
      }
      const id = ++lastId;
      let message;
      try {
        message = stringify({ id: id, name: name, args: args === undefined ? {} : args });
      } catch (error) {
        reject('Arguments illisibles pour la commande ' + name + ' : ' + describe(error));
        return;
      }
      if (message.length > MAX_MESSAGE) {
        // Carrying it to the shell would hold the shell's windows while it is copied.
        reject('Message trop volumineux pour la commande ' + name.slice(0, 200) + ' : ' +
               message.length + ' caracteres, au plus ' + MAX_MESSAGE);
        return;
      }
      apply(mapSet, calls, [id, { resolve: resolve, reject: reject }]);
      // Listening again costs nothing and survives document.open(), which drops listeners.
      apply(addEventListener, doc, [REPLY, settle, true]);
      const request =
        new NativeCustomEvent(REQUEST, { detail: id + '\n' + message, cancelable: true });
      if (apply(dispatchEvent, doc, [request])) {
        apply(mapDelete, calls, [id]);
        reject('Pont de commandes indisponible dans cette page');
      }
    });
  }

  // The page's own window. Pages that may not call commands get refusals, like invoke.
  function control(name) {
    return function () { return invoke('window.' + name, {}); };
  }
  const windowControls = Object.freeze({
    minimize: control('minimize'),
    toggleMaximize: control('toggle_maximize'),
    close: control('close'),
    startDragging: control('start_dragging'),
  });

  // A press of the main button on an element marked data-veltara-drag-region (or inside one, but
  // not on a control within it) moves the window; a double press maximises or restores it.
  const NativeElement = Element;
  const closest = Element.prototype.closest;
  const REGION = '[data-veltara-drag-region]';
  const CONTROLS = 'button, a[href], input, select, textarea, [contenteditable]';
  const ignore = function () {};
  apply(addEventListener, doc, ['mousedown', function (event) {
    if (event.button !== 0 || !(event.target instanceof NativeElement)) return;
    const region = apply(closest, event.target, [REGION]);
    if (region === null) return;
    const control = apply(closest, event.target, [CONTROLS]);
    if (control !== null && region.contains(control)) return;
    const done = event.detail === 2 ? windowControls.toggleMaximize() : windowControls.startDragging();
    done.then(ignore, ignore);
  }, true]);

  apply(addEventListener, doc, [REPLY, settle, true]);
  Object.defineProperty(window, '__veltaraShellDeliver', { value: deliver });
  Object.defineProperty(window, 'veltaraShell', {
    value: Object.freeze({ invoke, listen, window: windowControls }),
    enumerable: true,
  });
})();
)JS";

// "\uXXXX" for a UTF-16 code unit.
void append_escape(std::string& out, uint32_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xFu];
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
    // Malformed UTF-8 becomes U+FFFD byte by byte: a quote or a backslash never hides inside a
    // broken sequence.
    const Utf8Sequence sequence = decode_utf8(text, i);
    const uint32_t cp = sequence.code_point;
    i += sequence.valid ? sequence.length : 1;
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

}  // namespace veltara::platform
