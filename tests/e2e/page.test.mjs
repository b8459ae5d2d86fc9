// The embedded page in the real program: window size limits, routes and reloads, the bridge as
// the page uses it, and a screenshot of the sign-in page kept as a build artifact.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, test } from "node:test";

import { kWindowChangeMs, startProgram, waitFor } from "./harness.mjs";
import { chatEmojis } from "../../web/src/chat/composerInput.js";

let app;
before(async () => {
  app = await startProgram();
});
after(async () => {
  await app?.stop();
});

const currentPath = () => app.execute("return location.pathname");

function windowRect(rect) {
  return app.driver.request("POST", `${app.session}/window/rect`, rect);
}

test("the window opens at 1120 × 760 and cannot be made smaller than 980 × 640", async () => {
  const opened = app.mainWindow();
  assert.deepEqual([opened.width, opened.height], [1120, 760]);
  await windowRect({ width: 700, height: 500 });
  const atMinimum = (window) => window.width === 980 && window.height === 640;
  const shrunk = await waitFor("the window to stop at its minimum size", () => atMinimum(app.mainWindow()), kWindowChangeMs)
    .then(() => app.mainWindow(), () => app.mainWindow());
  assert.deepEqual([shrunk.width, shrunk.height], [980, 640]);
  await windowRect({ width: 1120, height: 760 });
});

test('"/" shows the sign-in route; a screenshot of it is kept', async () => {
  await waitFor("the sign-in route", async () => (await currentPath()) === "/login");
  await waitFor("the sign-in card", () => app.execute("return !!document.querySelector('.login-card img').complete"));
  const file = app.keepScreenshot("login-route");
  assert.ok(fs.statSync(file).size > 1000);
  assert.equal(await app.execute("return document.title"), "Palomir 手机电脑辅助工具");
});

test("every emoji of the chat's picker draws as a colour glyph in the page's fonts, none as the missing-glyph box", async () => {
  await waitFor("the sign-in route", async () => (await currentPath()) === "/login");
  const drawn = await app.executeAsync(`
    const [emojis] = args;
    await document.fonts.ready;
    const size = 40;
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = size * 2;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.font = size + "px " + getComputedStyle(document.body).fontFamily;
    context.textBaseline = "middle";
    // A fingerprint of the pixels of one glyph drawn in the colour fill, and how many are inked.
    function draw(text, fill) {
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.fillStyle = fill;
      context.fillText(text, 4, size);
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let inked = 0, print = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i + 3] === 0) continue;
        inked += 1;
        print = (print * 31 + i * 7 + pixels[i] * 3 + pixels[i + 1] * 5 + pixels[i + 2] * 11 + pixels[i + 3]) % 1000000007;
      }
      return { inked, print };
    }
    // A colour glyph keeps its own colours whatever the fill; a text glyph takes the fill's.
    function measure(text) {
      const red = draw(text, "#f00");
      const blue = draw(text, "#00f");
      return { inked: red.inked, shape: draw(text, "#000").print, colourGlyph: red.inked > 0 && red.print === blue.print };
    }
    // A code point that no font holds draws as the box of a missing glyph.
    const box = measure("\\u{10FFFD}");
    return { box, emojis: emojis.map((emoji) => ({ emoji, ...measure(emoji) })) };
  `, [chatEmojis]);
  assert.ok(drawn.box.inked > 0 && !drawn.box.colourGlyph, "the missing-glyph box is drawn, in the fill's colour");
  const boxes = drawn.emojis.filter((e) => e.shape === drawn.box.shape).map((e) => e.emoji);
  assert.deepEqual(boxes, [], "emoji drawn as the missing-glyph box");
  const plain = drawn.emojis.filter((e) => !e.colourGlyph).map((e) => e.emoji);
  assert.deepEqual(plain, [], "emoji drawn as plain text glyphs");
});

test("the page's operations are allowed, others refused, and command failures arrive as bare text", async () => {
  const cases = [
    ["plugin:app|version", {}, { ok: true, value: "1.1.19" }],
    ["plugin:window|set_title", { title: "x" }, { ok: false, error: 'plugin:window|set_title not allowed on window "main"' }],
    ["plugin:window|set_size", { width: 10, height: 10 }, { ok: false, error: 'plugin:window|set_size not allowed on window "main"' }],
    ["rename_authorized_root", { rootId: "/nowhere", name: "  " }, { ok: false, error: "目录名称不能为空。" }],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(await app.invoke(name, args), expected, name);
  const scale = await app.invoke("plugin:window|scale_factor");
  assert.equal(scale.ok, true);
  assert.equal(typeof scale.value, "number");
  const unlisten = await app.executeAsync(
    "const stop = await window.__PALOMIR__.listen('palomir://drag-drop', () => {}); stop(); return typeof stop;");
  assert.equal(unlisten, "function");
});

test('a reload at "/desktop" serves the page, which keeps a restored sign-in there', async () => {
  const signedIn = {
    deviceId: "desktop:1", deviceName: "测试电脑", authToken: "token-e2e", authUserId: "7",
    authAccount: "13800000000", authDisplayName: "测试", connectedPhones: [], logs: [],
  };
  assert.deepEqual(await app.invoke("save_desktop_state", { state: signedIn }), { ok: true, value: null });
  await app.execute("history.pushState(null, '', '/desktop')");
  await app.refresh();
  await waitFor("the page to start at /desktop", () => app.execute("return !!document.querySelector('#app .app')"));
  assert.equal(await currentPath(), "/desktop");

  // Signed out again, the same reload lands on the sign-in route. The signed-in page keeps saving
  // its own session (its socket's retries change the access log), which can land between the
  // signed-out save and the reload; each attempt saves and reloads again.
  let landed = false;
  for (let attempt = 0; attempt < 5 && !landed; ++attempt) {
    assert.deepEqual(await app.invoke("save_desktop_state", { state: { ...signedIn, authToken: "", authUserId: "" } }),
      { ok: true, value: null });
    await app.refresh();
    landed = await waitFor("the sign-in route", async () => (await currentPath()) === "/login", 5000).catch(() => false);
  }
  assert.ok(landed, "a reload without a session lands on the sign-in route");
});
