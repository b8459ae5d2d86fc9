// The real window under a C locale, as a bare session or a service starts it: every date it
// shows is Chinese, Enter in a destructive confirmation keeps what it would remove, a failure's
// toast carries its error mark, and the focus ring shows in the dark header. The confirmation,
// the error toast and the header's ring are kept as screenshots at the window's opening size
// and at its smallest (build/artifacts/safe-defaults-*.png).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { DEVICE_ID, seedSignedIn } from "./signed_in.mjs";
import { programPage } from "./program_page.mjs";

const KEY = { enter: "\uE007", tab: "\uE004" };
const VISITOR = { deviceId: "phone:3a9f51", deviceName: "小王的 iPhone", online: true, rootIds: [] };
const PUBLISHED = new Date(2026, 0, 5, 7, 4, 5); // single-digit fields and a morning hour

// The program takes its locale from the environment it starts with.
process.env.LANG = "C";
process.env.LC_ALL = "C";

let app;
let cloud;

const { texts, pageHas, pageText, pressKeys, afterSilentUpdateCheck, keepScreenshotsAtSizes } = programPage(() => app);
const focused = (selector) => app.execute("return document.activeElement === document.querySelector(arguments[0])", [selector]);
// Focuses the element as the keyboard leaves it (with its ring) and presses Enter on it.
async function enterOn(selector) {
  await app.execute("document.querySelector(arguments[0]).focus()", [selector]);
  await pressKeys(KEY.enter);
}

const two = (n) => String(n).padStart(2, "0");
const dateTime = (d) => `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
const monthDayTime = (d) => `${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;

const shoot = (name) => keepScreenshotsAtSizes(`safe-defaults-${name}`);

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  app = new Program();
  const base = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "shared-")));
  const folders = ["照片", "文档"].map((name) => {
    const folder = path.join(base, name);
    fs.mkdirSync(folder);
    return { id: folder, name, path: folder };
  });
  seedSignedIn(app.configHome, folders);
  cloud.visitors.seedVisitors([VISITOR]);
  cloud.notices.setContent({ systemMessages: [{ id: 1, title: "维护通知", publishedAt: PUBLISHED.toISOString(), contentHtml: "<p>周六维护</p>" }] });
  await app.start();
  await waitFor("the desktop online at the cloud", () => cloud.desktop.isOnline(DEVICE_ID), 20000);
  await afterSilentUpdateCheck(cloud);
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

test("under a C locale the log, the system messages and customer service show Chinese dates", async () => {
  // The engine's own default here is not Chinese: what follows is the page's doing.
  assert.doesNotMatch(await app.execute("return Intl.DateTimeFormat().resolvedOptions().locale"), /^zh/);

  await waitFor("the log's entries", async () => (await texts(".log-time")).length > 0, 10000);
  for (const time of await texts(".log-time")) assert.match(time, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/);

  await app.execute("document.querySelector('.status-message-btn').click()");
  await waitFor("the system message", () => pageHas(".system-message-time"), 10000);
  assert.equal(await pageText(".system-message-time"), dateTime(PUBLISHED));
  await app.execute("document.querySelector('.desktop-system-messages .desktop-content-close').click()");

  const reply = cloud.support.agentReply("您好，请问有什么可以帮您？");
  await app.execute("document.querySelector('.status-support-btn').click()");
  await waitFor("the agent's reply", async () => (await texts(".desktop-support-time")).length > 0, 15000);
  assert.deepEqual(await texts(".desktop-support-time"), [monthDayTime(new Date(reply.createdAt))]);
  await app.execute("document.querySelector('.desktop-support-close').click()");
  await waitFor("customer service closed", () => app.execute(
    "return getComputedStyle(document.querySelector('.desktop-support-mask')).display === 'none'"), 5000);
});

test("removing a shared folder: Enter keeps it, Tab and Enter remove it", async () => {
  await enterOn(".remove-root");
  await waitFor("the confirmation on 取消", () => focused(".confirm-modal-box .modal-cancel"), 5000);
  await shoot("confirmation");
  await pressKeys(KEY.enter);
  await waitFor("the confirmation closed", async () => !(await pageHas(".confirm-modal-mask.show")), 5000);
  assert.deepEqual(await texts(".root-name"), ["照片", "文档"]);

  await enterOn(".remove-root");
  await waitFor("the confirmation on 取消 again", () => focused(".confirm-modal-box .modal-cancel"), 5000);
  await pressKeys(KEY.tab);
  assert.equal(await focused(".confirm-modal-box .modal-ok"), true);
  await pressKeys(KEY.enter);
  await waitFor("the folder removed", async () => (await texts(".root-name")).join() === "文档", 10000);
});

test("a refused revoke's toast carries the error mark", async () => {
  await waitFor("the visitor listed", async () => (await texts(".visitor-name")).includes(VISITOR.deviceName), 10000);
  cloud.visitors.fail("device.visitor.revoke.request", { message: "无权操作", times: 1 });
  await enterOn(".kick-phone");
  await waitFor("the confirmation on 取消", () => focused(".confirm-modal-box .modal-cancel"), 5000);
  await pressKeys(KEY.tab);
  await pressKeys(KEY.enter);
  await waitFor("the error toast", async () => (await pageText(".toast.show.error span")) === "移除失败：无权操作", 10000);
  assert.equal(await app.execute("return document.querySelectorAll('.toast .error-icon').length + ':' + document.querySelectorAll('.toast .success-icon').length"), "1:0");
  await shoot("error-toast");
});

test("the focus ring shows on a button of the dark header", async () => {
  await waitFor("the last toast gone", async () => !(await pageHas(".toast.show")), 15000);
  await pressKeys(KEY.tab);
  await app.execute("document.querySelector('.status-support-btn').focus()");
  assert.equal(await app.execute("return document.querySelector('.status-support-btn').matches(':focus-visible')"), true);
  assert.deepEqual(await app.execute(
    "const s = getComputedStyle(document.querySelector('.status-support-btn')); return [s.outlineStyle, s.outlineWidth, s.outlineColor]"),
    ["solid", "2px", "rgb(147, 197, 253)"]);
  await shoot("header-focus-ring");
});
