// The page side of the bridge, the script the window injects, run as it is in a context of
// its own with a recording message handler in place of the web view's.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const here = path.dirname(fileURLToPath(import.meta.url));
const scriptText = fs.readFileSync(path.resolve(here, "../../../src/app/gtk_bridge_script.js"), "utf8");
const KEY = "0123456789abcdef0123456789abcdef";

// A window with the script injected: `posted` holds the messages it sent the window, each as
// its parsed JSON and the text arguments beside it.
function injectedWindow() {
  const posted = [];
  const window = { crypto, console };
  window.window = window;
  const postMessage = ([json, ...texts]) => posted.push({ ...JSON.parse(json), texts });
  window.webkit = { messageHandlers: { palomir: { postMessage } } };
  vm.createContext(window);
  vm.runInContext(`${scriptText}(${JSON.stringify(KEY)});`, window);
  return { bridge: window.__PALOMIR__, posted, inject: () => vm.runInContext(`${scriptText}("another");`, window) };
}

// Where a promise stands once the answers delivered so far have been handled; values are
// copied out of the window's realm, so that they compare as plain values.
async function stateOf(promise) {
  let state = { pending: true };
  promise.then((value) => (state = { resolved: value }), (error) => (state = { rejected: error }));
  await new Promise((resolve) => setImmediate(resolve));
  return structuredClone(state);
}

// The state of a list_directory call once `deliver(bridge, nonce, id)` has handed the window
// its answer, with the call's page-load nonce and id.
async function listingAnswered(deliver) {
  const { bridge, posted } = injectedWindow();
  const call = bridge.invoke("list_directory", {});
  const { nonce, id } = posted[0];
  deliver(bridge, nonce, id);
  return stateOf(call);
}

// `expect` as stateOf gives it; a refusal expected as a pattern matches the refusal's text.
function assertState(state, expect, what) {
  if (expect.rejected instanceof RegExp) {
    assert.equal(typeof state.rejected, "string", what);
    assert.match(state.rejected, expect.rejected, what);
  } else {
    assert.deepEqual(state, expect, what);
  }
}

test("a call posts the key, the page load's nonce, its JSON arguments and its texts beside them", () => {
  const { bridge, posted } = injectedWindow();
  const base64 = "QUJD".repeat(1000);
  const cases = [
    { what: "no arguments", args: undefined, json: {}, texts: [] },
    { what: "texts only", args: { rootId: "/srv", dataBase64: base64 }, json: {}, texts: ["rootId", "/srv", "dataBase64", base64] },
    { what: "texts beside other values", args: { data: [1, 2], onProgress: "__CHANNEL__:3", offset: 0, flag: null, empty: "" },
      json: { data: [1, 2], offset: 0, flag: null }, texts: ["onProgress", "__CHANNEL__:3", "empty", ""] },
    { what: "a value that is not an object goes whole", args: ["a"], json: ["a"], texts: [] },
  ];
  for (const { args } of cases) bridge.invoke("write_file_base64", args);
  assert.match(posted[0].nonce, /^[0-9a-f]+(-[0-9a-f]+){3}$/);
  cases.forEach(({ what, json, texts }, i) => {
    assert.deepEqual(posted[i], { key: KEY, nonce: posted[0].nonce, op: "invoke", id: i + 1, name: "write_file_base64", args: json, texts }, what);
  });
});

test("answers settle only their own call, once, with the JSON text parsed", async () => {
  const notJson = /^the answer to list_directory is not valid JSON: /;
  const cases = [
    { what: "a value", answers: (n, id) => [[n, id, 1, '{"entries":[1,"二"],"more":null}']], expect: { resolved: { entries: [1, "二"], more: null } } },
    { what: "a refusal is the bare text", answers: (n, id) => [[n, id, 0, '"目录未授权。"']], expect: { rejected: "目录未授权。" } },
    { what: "another page load's nonce", answers: (n, id) => [["0-0-0-0", id, 1, "true"]], expect: { pending: true } },
    { what: "another call's id", answers: (n, id) => [[n, id + 1, 1, "true"]], expect: { pending: true } },
    { what: "a second answer to one call", answers: (n, id) => [[n, id, 1, '"first"'], [n, id, 1, '"second"']], expect: { resolved: "first" } },
    { what: "a cut answer", answers: (n, id) => [[n, id, 1, '[{"name":"a"},{"na']], expect: { rejected: notJson } },
    { what: "an empty text (what bytes that are not UTF-8 become)", answers: (n, id) => [[n, id, 1, ""]], expect: { rejected: notJson } },
    { what: "script is data, not run", answers: (n, id) => [[n, id, 1, "globalThis.ran = 1"]], expect: { rejected: notJson } },
  ];
  for (const { what, answers, expect } of cases) {
    const state = await listingAnswered((bridge, nonce, id) => {
      for (const answer of answers(nonce, id)) bridge.__answer(...answer);
    });
    assertState(state, expect, what);
  }
});

test("a second injection keeps the first bridge and its page load", () => {
  const { bridge, posted, inject } = injectedWindow();
  inject();
  bridge.invoke("is_linux");
  assert.equal(posted[0].key, KEY);
  assert.ok(Object.isFrozen(bridge));
});

test("an answer in pieces settles its call once, with the pieces' elements joined in order", async () => {
  const cases = [
    { what: "three pieces", pieces: (n, id) => [[n, id, 0, 0, '[{"name":"一"},2]'], [n, id, 1, 0, '[[3],"😀"]'], [n, id, 2, 1, "[null]"]],
      expect: { resolved: [{ name: "一" }, 2, [3], "😀", null] } },
    { what: "the last piece still to come", pieces: (n, id) => [[n, id, 0, 0, "[1]"], [n, id, 1, 0, "[2]"]], expect: { pending: true } },
    { what: "another page load's pieces", pieces: (n, id) => [["0-0-0-0", id, 0, 0, "[1]"], ["0-0-0-0", id, 1, 1, "[2]"]], expect: { pending: true } },
    { what: "another call's pieces", pieces: (n, id) => [[n, id + 1, 0, 1, "[1]"]], expect: { pending: true } },
    { what: "a piece lost on the way", pieces: (n, id) => [[n, id, 0, 0, "[1]"], [n, id, 2, 1, "[3]"]],
      expect: { rejected: "the answer to list_directory lost piece 1" } },
    { what: "a piece that is not JSON", pieces: (n, id) => [[n, id, 0, 0, "[1]"], [n, id, 1, 1, '[{"na']],
      expect: { rejected: /^the answer to list_directory is not valid JSON: / } },
    { what: "a piece that is not an array", pieces: (n, id) => [[n, id, 0, 1, '{"a":1}']],
      expect: { rejected: "the answer to list_directory has a piece that is not an array" } },
    { what: "pieces after the call settled", pieces: (n, id) => [[n, id, 0, 1, "[1]"], [n, id, 1, 1, "[2]"], [n, id, 0, 1, "[3]"]],
      expect: { resolved: [1] } },
  ];
  for (const { what, pieces, expect } of cases) {
    const state = await listingAnswered((bridge, nonce, id) => {
      for (const piece of pieces(nonce, id)) bridge.__answerPiece(...piece);
    });
    assertState(state, expect, what);
  }
});

test("a page loaded anew while an answer comes in pieces never takes them into its own calls", async () => {
  // The new page's script has a nonce of its own and counts its calls from 1 again.
  const old = injectedWindow();
  old.bridge.invoke("list_directory", {});
  const { nonce: oldNonce, id } = old.posted[0];
  old.bridge.__answerPiece(oldNonce, id, 0, 0, "[1]");
  const reloaded = injectedWindow();
  const call = reloaded.bridge.invoke("list_directory", {});
  assert.equal(reloaded.posted[0].id, id);
  reloaded.bridge.__answerPiece(oldNonce, id, 1, 1, "[2]");
  assert.deepEqual(await stateOf(call), { pending: true });
  reloaded.bridge.__answerPiece(reloaded.posted[0].nonce, id, 0, 1, '["new"]');
  assert.deepEqual(await stateOf(call), { resolved: ["new"] });
});
