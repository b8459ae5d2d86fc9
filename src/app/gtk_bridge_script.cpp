#include "app/gtk_bridge_script.hpp"

namespace palomir {
namespace {

// Native → page entry points (__answer, __channelMessage, __event) are called by
// the window with JSON literals as arguments; answers carry the nonce of the
// page load that made the call, so a late answer never settles a call of a
// newer page.
constexpr std::string_view kScript = R"js(
((KEY) => {
  "use strict";
  if (window.__PALOMIR__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.palomir;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const nonce = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("-");
  const calls = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  const send = (message) => post(JSON.stringify(Object.assign({ key: KEY, nonce }, message)));

  const bridge = {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        calls.set(id, { resolve, reject });
        try {
          send({ op: "invoke", id, name: String(name), args: args === undefined ? {} : args });
        } catch (e) {
          calls.delete(id);
          reject(String(e && e.message ? e.message : e));
        }
      });
    },
    channel(handler) {
      const id = nextChannel++;
      channels.set(id, { handler, next: 0, early: new Map() });
      return id;
    },
    releaseChannel(id) {
      if (channels.delete(id)) send({ op: "release", channel: id });
    },
    listen(name, handler) {
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = { handler };
      listeners.get(key).add(entry);
      return Promise.resolve(() => {
        const set = listeners.get(key);
        if (set) set.delete(entry);
      });
    },
    __answer(callNonce, id, ok, value) {
      if (callNonce !== nonce) return;
      const call = calls.get(id);
      if (!call) return;
      calls.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    __channelMessage(id, index, message) {
      const channel = channels.get(id);
      if (!channel || index < channel.next) return;
      channel.early.set(index, message);
      while (channel.early.has(channel.next)) {
        const m = channel.early.get(channel.next);
        channel.early.delete(channel.next);
        channel.next++;
        try {
          channel.handler(m);
        } catch (e) {
          console.error(e);
        }
      }
    },
    __event(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try {
          entry.handler({ event: name, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.defineProperty(window, "__PALOMIR__", { value: Object.freeze(bridge), enumerable: false });
}))js";

}  // namespace

std::string bridge_script(std::string_view key) {
  // The key is hexadecimal, so it needs no escaping inside the string literal.
  return std::string(kScript) + "(\"" + std::string(key) + "\");\n";
}

}  // namespace palomir
