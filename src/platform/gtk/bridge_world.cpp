#include "platform/gtk/bridge_world.hpp"

#include "platform/page_script.hpp"

namespace veltara::platform::gtk {

namespace {

// Runs in the shell's private script world of the top frame only: frames and the page's own
// scripts cannot reach this world, nor the message handler registered in it. It takes the
// requests of veltaraShell.invoke, posts them to the shell prefixed with the document's token
// (handed over by the shell when the document is committed; requests wait for it), and returns
// each reply as text. A reply that is missing or fails still answers the call.
constexpr const char* kBridgeWorldScript = R"JS((function () {
  'use strict';
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const REQUEST = 'veltara-shell-request';
  const REPLY = 'veltara-shell-reply';
  const MAX_MESSAGE = 32 * 1024 * 1024;
  const waiting = [];

  function answer(id, text) {
    document.dispatchEvent(new CustomEvent(REPLY, { detail: id + '\n' + text }));
  }

  function failure(text) {
    return JSON.stringify({ ok: false, error: text });
  }

  function post(id, message) {
    handler.postMessage(globalThis.__veltaraToken + message).then(
      (reply) => answer(id, typeof reply === 'string' ? reply : failure('Aucune reponse du shell')),
      (error) => answer(id, failure('Pont de commandes en echec : ' +
                                    String(error && error.message || error))));
  }

  globalThis.__veltaraFlush = function () {
    while (waiting.length > 0) post(...waiting.shift());
  };

  document.addEventListener(REQUEST, (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const cut = text.indexOf('\n');
    if (cut <= 0) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const id = text.slice(0, cut);
    const message = text.slice(cut + 1);
    // The page's interface refuses these already; a page that dispatches its own request does
    // not get past here either: carrying it would hold the shell's windows while it is copied.
    if (message.length > MAX_MESSAGE) {
      answer(id, failure('Message trop volumineux : ' + message.length + ' caracteres, au plus ' +
                         MAX_MESSAGE));
      return;
    }
    if (typeof globalThis.__veltaraToken === 'string') post(id, message);
    else waiting.push([id, message]);
  }, true);
})();
)JS";

}  // namespace

const std::string& bridge_world_script() {
  static const std::string script = [] {
    std::string text = kBridgeWorldScript;
    const std::string marker = "@HANDLER@";
    text.replace(text.find(marker), marker.size(), kBridgeHandler);
    return text;
  }();
  return script;
}

std::string bridge_token_script(std::string_view token) {
  std::string script = "globalThis.__veltaraToken = ";
  script += js_string_literal(token);
  script += "; if (typeof globalThis.__veltaraFlush === 'function') globalThis.__veltaraFlush();";
  return script;
}

}  // namespace veltara::platform::gtk
