#include "webview/bridge_script.h"

#include <nlohmann/json.hpp>

namespace webview {

namespace {

// Calls go out as one string: the key, the command name, a line break, the JSON arguments. A call
// whose arguments hold a long text sends that text as it is instead: the key, "\u0002", the
// command name, the text's argument name as JSON, the other arguments as JSON (each ended by a
// line break), then the text; so neither side escapes or reads it as JSON. A big call goes in
// pieces, each "\u0001<call> <index> <count>", a line break, then its part of the call.
// Replies come back as one string: "1" and the JSON value, "2" and a text value as it is, or
// "0" and the error text.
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
    let message;
    try {
      message = encode(cmd, args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return send(message).then(function (reply) {
      if (typeof reply !== 'string' || reply.length === 0) throw 'the call was dropped';
      const kind = reply.charCodeAt(0);
      if (kind === 49) return JSON.parse(reply.slice(1));
      if (kind === 50) return reply.slice(1);
      throw reply.slice(1);
    });
  }

  // From this length on, a text argument travels as it is (a file's text in a save).
  const LONG_TEXT = 32 * 1024;
  const isWellFormed = String.prototype.isWellFormed;
  function encode(cmd, args) {
    const key = longText(args);
    if (key === undefined) {
      const payload = JSON.stringify(args);
      // A name that starts like a piece of a big call or a call with a text apart is marked as plain.
      const mark = cmd.charCodeAt(0) >= 1 && cmd.charCodeAt(0) <= 3 ? '\u0003' : '';
      return mark + cmd + '\n' + (payload === undefined ? '{}' : payload);
    }
    const text = args[key];
    // The other arguments exactly as JSON.stringify writes them, without the text.
    const rest = JSON.stringify(args, function (name, value) {
      return this === args && name === key ? undefined : value;
    });
    return '\u0002' + cmd + '\n' + JSON.stringify(key) + '\n' + rest + '\n' + text;
  }

  // The name of the longest text among the arguments of a plain object, when it is long and
  // holds no lone surrogate (which only JSON can carry, as an escape the other side refuses).
  function longText(args) {
    if (args === null || typeof args !== 'object' || Array.isArray(args) || typeof args.toJSON === 'function' ||
        !isWellFormed) return undefined;
    let best, length = LONG_TEXT - 1;
    const keys = Object.keys(args);
    for (let i = 0; i < keys.length; i++) {
      const value = args[keys[i]];
      if (typeof value === 'string' && value.length > length) {
        best = keys[i];
        length = value.length;
      }
    }
    return best !== undefined && isWellFormed.call(args[best]) ? best : undefined;
  }

  // WebKit's cost per character grows with the size of one message: a big call goes as pieces of
  // at most PIECE characters, posted together and put back together natively; the last piece's
  // reply is the call's. A piece never ends between the two halves of a surrogate pair.
  const PIECE = 4 * 1024 * 1024;
  let nextCall = 1;
  function send(message) {
    if (message.length <= PIECE) return post(KEY + message);
    const id = nextCall++;
    const cuts = [0];
    for (let at = 0; at < message.length; ) {
      let end = Math.min(at + PIECE, message.length);
      const c = message.charCodeAt(end - 1);
      if (end < message.length && c >= 0xd800 && c <= 0xdbff) end -= 1;
      cuts.push(end);
      at = end;
    }
    const count = cuts.length - 1;
    let last;
    for (let i = 0; i < count; i++) {
      last = post(KEY + '\u0001' + id + ' ' + i + ' ' + count + '\n' + message.slice(cuts[i], cuts[i + 1]));
    }
    return last;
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
