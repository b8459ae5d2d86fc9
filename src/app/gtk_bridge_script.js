// The script the window injects into its own page before the page's scripts run
// (docs/page-bridge.md), called with the bridge's key: it defines
// window.__PALOMIR__. Messages to the window carry the key; a frame of another
// origin can reach the web view's message handler but not this closure.
//
// The window hands every answer, channel message and event over as JSON text,
// parsed once here: data, never script; a long array answer comes as several
// arrays, joined here into one. Answers carry the nonce of the page load that
// made the call, so a late answer never settles a call of a newer page.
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

  // A message is an array: its JSON, then for a call the name and text of each text argument.
  // Texts cross as strings of their own, so the window takes a file's megabytes of base64 as
  // they are instead of lexing them as JSON.
  const send = (message, texts = []) => post([JSON.stringify(Object.assign({ key: KEY, nonce }, message)), ...texts]);
  const splitTexts = (args) => {
    if (args === null || typeof args !== "object" || Array.isArray(args)) return { rest: args, texts: [] };
    const rest = {};
    const texts = [];
    for (const key of Object.keys(args)) {
      if (typeof args[key] === "string") texts.push(key, args[key]);
      else rest[key] = args[key];
    }
    return { rest, texts };
  };

  // The parsed answer, or `unparsed` when the text is not JSON and the call was rejected.
  const unparsed = Symbol("unparsed");
  const parseAnswer = (call, json) => {
    try {
      return JSON.parse(json);
    } catch (e) {
      calls.delete(call.id);
      call.reject("the answer to " + call.name + " is not valid JSON: " + e.message);
      return unparsed;
    }
  };

  const bridge = {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        calls.set(id, { id, name: String(name), resolve, reject });
        try {
          const { rest, texts } = splitTexts(args === undefined ? {} : args);
          send({ op: "invoke", id, name: String(name), args: rest }, texts);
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
    __answer(callNonce, id, ok, json) {
      if (callNonce !== nonce) return;
      const call = calls.get(id);
      if (!call) return;
      calls.delete(id);
      const value = parseAnswer(call, json);
      if (value === unparsed) return;
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    // A long array answer comes as arrays of its elements, `index` counting from 0; each is
    // parsed as it comes, so the page draws between them, and the call settles with their
    // elements joined into one array when the `last` one came.
    __answerPiece(callNonce, id, index, last, json) {
      if (callNonce !== nonce) return;
      const call = calls.get(id);
      if (!call) return;
      if (!call.pieces) call.pieces = [];
      if (index !== call.pieces.length) {
        calls.delete(id);
        call.reject("the answer to " + call.name + " lost piece " + call.pieces.length);
        return;
      }
      const piece = parseAnswer(call, json);
      if (piece === unparsed) return;
      if (!Array.isArray(piece)) {
        calls.delete(id);
        call.reject("the answer to " + call.name + " has a piece that is not an array");
        return;
      }
      call.pieces.push(piece);
      if (!last) return;
      calls.delete(id);
      call.resolve(call.pieces.flat());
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
})