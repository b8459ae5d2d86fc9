// The real program against a broken cloud: a list of computers that never answers keeps the
// computer neither offline nor silent, and a 10 MiB error page neither freezes the window nor
// fills its toast.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { hugeErrorPage } from "../cloud/faults.js";
import { DEVICE_ID, seedSignedIn } from "./signed_in.mjs";
import { programPage } from "./program_page.mjs";

const DEVICES = "/api/palomir/devices";
const DEVICE_CODE = "/api/palomir/device-code/bind-requests";
const REQUEST_TIMEOUT_MS = 15000;
const TIMEOUT_TEXT = "服务端 15 秒内没有响应，请检查网络后重试。";
// Slack for a loaded machine on top of what the page itself waits.
const SLACK_MS = 15000;
// The window must keep answering: no task may hold its page this long (it was 12–16 s).
const LONGEST_STALL_MS = 3000;

let app;
let cloud;
let startedAt;

const { pageText, click } = programPage(() => app);

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  cloud.faults.neverAnswer("GET", DEVICES);
  app = new Program();
  seedSignedIn(app.configHome);
  // The page cannot start any wait before the program starts.
  startedAt = Date.now();
  await app.start();
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

test("a list of computers that never answers: the computer goes online meanwhile, the list times out with a clear text", async () => {
  // The socket did not wait for the list: the computer is online while the list, asked for
  // before or after the socket opened, is still unanswered.
  await waitFor("the desktop online at the cloud beside the unanswered list",
    () => cloud.desktop.isOnline(DEVICE_ID) && cloud.faults.heldCount() === 1, 30000);
  await waitFor("the status online", async () => (await pageText(".status-title")) === "服务运行中", 10000);

  const askedAt = cloud.faults.hits[0].at;
  await waitFor("the time-out toast", async () => (await pageText(".toast.show.error")) === TIMEOUT_TEXT,
    askedAt + REQUEST_TIMEOUT_MS + SLACK_MS - Date.now());
  const shownAt = Date.now();
  assert.ok(shownAt - startedAt >= REQUEST_TIMEOUT_MS, `shown ${shownAt - startedAt} ms after the start`);
  assert.equal(await pageText(".status-title"), "服务运行中");
});

test("a 10 MiB error page for a device code: the window keeps answering and its toast holds the start of the page, cut", async (t) => {
  cloud.faults.hugeError("POST", DEVICE_CODE);
  await click(".workspace-tab.tab-remote");
  await waitFor("the remote panel", () => app.execute("return !!document.querySelector('.remote-box')"), 10000);
  await app.execute("[...document.querySelectorAll('.inline-actions button')].find((b) => b.textContent.includes('设备码连接')).click()");
  await app.typeInto(".device-code-input", "AB12CD34");
  // The longest gap between two ticks of a 10 ms timer: how long the page answered nothing.
  await app.execute(`const watch = { longest: 0, last: performance.now() };
    window.__stalls = watch;
    const beat = () => { const now = performance.now(); watch.longest = Math.max(watch.longest, now - watch.last); watch.last = now; setTimeout(beat, 10); };
    setTimeout(beat, 10);`);
  const clickedAt = Date.now();
  await click(".device-code-submit");
  const cut = `${hugeErrorPage().toString("utf8").slice(0, 200)}…`;
  await waitFor("the error toast", async () => (await pageText(".toast.show.error")) === cut, 60000);
  const toastMs = Date.now() - clickedAt;
  const stall = await app.execute("return window.__stalls.longest");
  t.diagnostic(`10 MiB error page: toast after ${toastMs} ms, longest stall ${Math.round(stall)} ms`);
  assert.ok(stall < LONGEST_STALL_MS, `the page answered nothing for ${Math.round(stall)} ms`);
});
