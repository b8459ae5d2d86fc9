// The real window with the keyboard alone: Tab reaches a shared folder's tiles, Enter enters a
// subfolder and opens a file in it with the system opener, and Shift+F10 opens a chat
// message's menu, whose Esc gives the focus back to the message.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { DEVICE_ID, seedSignedIn } from "./signed_in.mjs";
import { programPage } from "./program_page.mjs";

const PHONE = "mobile:xiaomi-1";
const KEY = { enter: "\uE007", escape: "\uE00C", tab: "\uE004", shift: "\uE008", f10: "\uE03A" };
// Every control of the window's header, side panel and open tab, with room to spare: a walk
// that has not reached its target by then never will.
const MAX_TABS = 80;

let app;
let cloud;
let shared;

const { texts, pageCount, pressKeys, afterSilentUpdateCheck } = programPage(() => app);
const focused = (selector) => app.execute("return !!document.activeElement?.matches(arguments[0])", [selector]);

// Presses Tab until the focused element matches `selector` and holds `text`; fails naming the
// elements the walk went through.
async function tabTo(selector, text = "") {
  const passed = [];
  for (let i = 0; i < MAX_TABS; i++) {
    await pressKeys(KEY.tab);
    const at = await app.execute(`const element = document.activeElement;
      if (element?.matches(arguments[0]) && element.textContent.includes(arguments[1])) return null;
      return element ? element.tagName.toLowerCase() + "." + [...element.classList].join(".") + " " + element.textContent.trim().slice(0, 20) : "none";`, [selector, text]);
    if (at === null) return;
    passed.push(at);
  }
  assert.fail(`Tab never reached ${selector} ${text}; it went through:\n${passed.join("\n")}`);
}

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  cloud.chat.seedPeer({ deviceId: PHONE, name: "小米手机", type: "mobile", online: true });
  app = new Program();
  shared = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "shared-")));
  fs.mkdirSync(path.join(shared, "旅行"));
  fs.writeFileSync(path.join(shared, "旅行", "行程.txt"), "周六出发\n");
  seedSignedIn(app.configHome, [{ id: shared, name: "共享", path: shared }]);
  await app.start();
  await waitFor("the desktop online at the cloud", () => cloud.desktop.isOnline(DEVICE_ID), 20000);
  await afterSilentUpdateCheck(cloud);
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

test("Tab and Enter enter a subfolder and open a file in it", async () => {
  await waitFor("the folder's tiles", async () => (await texts(".local-panel .entry-name")).includes("旅行"), 10000);
  await tabTo(".entry-card", "旅行");
  await pressKeys(KEY.enter);
  await waitFor("the subfolder listed", async () => (await texts(".local-panel .entry-name")).join() === "行程.txt", 10000);
  assert.deepEqual(await texts(".local-panel .crumb"), ["共享", "旅行"]);

  await tabTo(".entry-card", "行程.txt");
  await pressKeys(KEY.enter);
  await waitFor("the file at the system opener", () => app.opened().length > 0, 10000);
  assert.deepEqual(app.opened(), [[path.join(shared, "旅行", "行程.txt")]]);
});

test("Shift+F10 opens a message's menu; Esc closes it back onto the message", async () => {
  cloud.chat.peerSends(PHONE, DEVICE_ID, { text: "明天几点出发？" });
  await tabTo(".workspace-tab.tab-message");
  await pressKeys(KEY.enter);
  await waitFor("the message shown", () => pageCount(".chat-row"), 10000);
  await tabTo(".chat-row", "明天几点出发？");

  await pressKeys(KEY.shift, KEY.f10);
  await waitFor("the message menu holding the focus", () => focused(".chat-context-menu, .chat-context-menu *"), 5000);
  assert.deepEqual(await texts(".chat-context-menu .chat-menu-item"), ["复制", "移动到共享目录"]);
  await pressKeys(KEY.escape);
  await waitFor("the menu closed", async () => (await pageCount(".chat-context-menu")) === 0, 5000);
  assert.equal(await focused(".chat-row"), true);
});
