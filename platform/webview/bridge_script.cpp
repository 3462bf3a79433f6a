#include "webview/bridge_script.h"

#include <nlohmann/json.hpp>

namespace webview {

namespace {

// Calls go out as one string: the key, the command name, a line break, the JSON arguments.
// Replies come back as one string: "1" and the JSON value, or "0" and the error text.
constexpr std::string_view kScript = R"js((function () {
  'use strict';
  if (window.__NORVI__) return;
  const LABEL = @LABEL@, KEY = @KEY@, RECEIVER = @RECEIVER@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.norvi;
  if (!port) return;
  const post = port.postMessage.bind(port);
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  function invoke(cmd, args) {
    if (typeof cmd !== 'string' || cmd.indexOf('\n') !== -1) return Promise.reject('invalid command name');
    let payload;
    try {
      payload = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (payload === undefined) payload = '{}';
    return post(KEY + cmd + '\n' + payload).then(function (reply) {
      if (typeof reply !== 'string' || reply.length === 0) throw 'the call was dropped';
      if (reply.charCodeAt(0) === 49) return JSON.parse(reply.slice(1));
      throw reply.slice(1);
    });
  }

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = function (payload) { handler(payload); };
    set.add(entry);
    return Promise.resolve(function () { set.delete(entry); });
  }

  function channel(onmessage) {
    const id = nextChannel++;
    channels.set(id, onmessage);
    return '__CHANNEL__:' + id;
  }

  function deliver(fn, value) {
    try { fn(value); } catch (e) { console.error(e); }
  }

  Object.defineProperty(window, RECEIVER, {
    value: Object.freeze({
      e: function (event, payload) {
        const set = listeners.get(event);
        if (set) for (const fn of Array.from(set)) deliver(fn, payload);
      },
      c: function (id, message) {
        const fn = channels.get(id);
        if (fn) deliver(fn, message);
      },
      h: function (event) {
        const set = listeners.get(event);
        return !!set && set.size > 0;
      },
    }),
    enumerable: false, configurable: false, writable: false,
  });
  Object.defineProperty(window, '__NORVI__', {
    value: Object.freeze({ label: LABEL, invoke: invoke, listen: listen, channel: channel }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)js";

void replace(std::string& text, std::string_view marker, const std::string& value) {
  std::size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view key, std::string_view receiver) {
  std::string script(kScript);
  replace(script, "@LABEL@", nlohmann::json(std::string(label)).dump());
  replace(script, "@KEY@", nlohmann::json(std::string(key)).dump());
  replace(script, "@RECEIVER@", nlohmann::json(std::string(receiver)).dump());
  return script;
}

}  // namespace webview
