// The embedded page in the real program: window size limits, routes and reloads, the bridge as
// the page uses it, and a screenshot of the sign-in page kept as a build artifact.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, test } from "node:test";

import { kWindowChangeMs, startProgram, waitFor } from "./harness.mjs";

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
