// The real window with the keyboard alone: Tab reaches a shared folder's tiles, Enter enters a
// subfolder (whose first tile then holds the focus) and opens a file in it with the system
// opener; a folder's ⋯ menu, a chat message's and a conversation's open from the keyboard with
// their first item focused, the arrow keys move through them and Esc gives the focus back.
// What holds the focus shows its ring (:focus-visible, as WebKit judges it), also where a
// dialog moved the focus itself: the × of 系统消息 that Tab reaches round from 关闭, the first
// ticked folder of 允许访问.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, beforeEach, test } from "node:test";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { DEVICE_ID, seedSignedIn } from "./signed_in.mjs";
import { programPage } from "./program_page.mjs";

const PHONE = "mobile:xiaomi-1";
const KEY = {
  enter: "\uE007", escape: "\uE00C", tab: "\uE004", shift: "\uE008", f10: "\uE03A",
  up: "\uE013", down: "\uE015", home: "\uE011", end: "\uE010",
};
// Every control of the window's header, side panel and open tab, with room to spare: a walk
// that has not reached its target by then never will.
const MAX_TABS = 80;
// The menus and dialogs a test opens; one left open by a failed test would hold the keyboard.
const LAYERS = ".root-menu, .chat-context-menu, .chat-conversation-menu, [role=dialog]";
const MAX_ESCAPES = 5;

let app;
let cloud;
let shared;

const { texts, pageCount, pressKeys, afterSilentUpdateCheck } = programPage(() => app);
const focused = (selector) => app.execute("return !!document.activeElement?.matches(arguments[0])", [selector]);
// The focused element's text and whether it shows its ring: "复制 ring".
const focusedText = () => app.execute(`const element = document.activeElement;
  if (!element || element === document.body) return "nothing";
  const text = element.textContent.trim() || element.tagName.toLowerCase() + (element.type ? "[" + element.type + "]" : "");
  return text + (element.matches(":focus-visible") ? " ring" : " no ring");`);
const ringOn = (selector) => app.execute("return !!document.activeElement?.matches(arguments[0]) && document.activeElement.matches(':focus-visible')", [selector]);

// Waits until the focused element's text and ring are `wanted`, or until an element that matches
// `selector` holds the focus and shows its ring; fails naming what has the focus.
async function waitForFocus(wanted, { selector, timeoutMs = 10000 } = {}) {
  const reached = selector ? () => ringOn(selector) : async () => (await focusedText()) === wanted;
  try {
    await waitFor(`the focus on ${wanted}`, reached, timeoutMs);
  } catch {
    assert.fail(`the focus is on ${await focusedText()}, not on ${wanted}`);
  }
}

// Presses each key and answers where the focus went, for a menu's walk.
async function walk(keys) {
  const seen = [await focusedText()];
  for (const key of keys) {
    await pressKeys(key);
    seen.push(await focusedText());
  }
  return seen;
}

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
// Each test starts with no menu or dialog open, whatever the one before it left.
beforeEach(async () => {
  for (let i = 0; i < MAX_ESCAPES && (await pageCount(LAYERS)) > 0; i++) await pressKeys(KEY.escape);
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

  // The opened folder's first tile takes the focus, so Enter opens it.
  await waitForFocus("行程.txt's tile with its ring", { selector: '.entry-card[title="行程.txt"]' });
  await pressKeys(KEY.enter);
  await waitFor("the file at the system opener", () => app.opened().length > 0, 10000);
  assert.deepEqual(app.opened(), [[path.join(shared, "旅行", "行程.txt")]]);
});

test("Shift+F10 opens a message's menu, its first item focused; the arrows go round; Esc returns", async () => {
  cloud.chat.peerSends(PHONE, DEVICE_ID, { text: "明天几点出发？" });
  await tabTo(".workspace-tab.tab-message");
  await pressKeys(KEY.enter);
  await waitFor("the message shown", () => pageCount(".chat-row"), 10000);
  await tabTo(".chat-row", "明天几点出发？");

  await pressKeys(KEY.shift, KEY.f10);
  await waitFor("the message menu", () => pageCount(".chat-context-menu"), 5000);
  await waitForFocus("复制 ring");
  assert.deepEqual(await walk([KEY.down, KEY.down, KEY.up, KEY.home, KEY.end]), [
    "复制 ring", "移动到共享目录 ring", "复制 ring", "移动到共享目录 ring", "复制 ring", "移动到共享目录 ring",
  ]);
  await pressKeys(KEY.escape);
  await waitFor("the menu closed", async () => (await pageCount(".chat-context-menu")) === 0, 5000);
  await waitForFocus("the message with its ring", { selector: ".chat-row" });
});

test("Shift+F10 opens a conversation's menu, its item focused; Esc returns", async () => {
  await tabTo(".chat-conv-item", "小米手机");
  await pressKeys(KEY.shift, KEY.f10);
  await waitFor("the conversation menu", () => pageCount(".chat-conversation-menu"), 5000);
  await waitForFocus("删除消息 ring");
  assert.deepEqual(await walk([KEY.down, KEY.up]), ["删除消息 ring", "删除消息 ring", "删除消息 ring"]);
  await pressKeys(KEY.escape);
  await waitFor("the menu closed", async () => (await pageCount(".chat-conversation-menu")) === 0, 5000);
  await waitForFocus("the conversation with its ring", { selector: ".chat-conv-item" });
});

test("Enter on a folder's ⋯ opens its menu, its first item focused; the arrows go round; Esc returns", async () => {
  await tabTo(".workspace-tab.tab-local");
  await pressKeys(KEY.enter);
  await tabTo(".root-item.active .root-more");
  await pressKeys(KEY.enter);
  await waitFor("the folder menu", () => pageCount(".root-menu"), 5000);
  await waitForFocus("打开目录 ring");
  app.keepScreenshot("keyboard-folder-menu");
  assert.deepEqual(await walk([KEY.down, KEY.down, KEY.down, KEY.down, KEY.up, KEY.end, KEY.home]), [
    "打开目录 ring", "重命名 ring", "授权管理 ring", "移除授权 ring", "打开目录 ring", "移除授权 ring", "移除授权 ring", "打开目录 ring",
  ]);
  await pressKeys(KEY.escape);
  await waitFor("the menu closed", async () => (await pageCount(".root-menu")) === 0, 5000);
  await waitForFocus("⋯ ring");
});

// A dialog opened with the mouse shows the ring where it moves the focus itself.
test("系统消息 opened with the mouse: Tab at 关闭 goes round to the ×, which shows its ring", async () => {
  await app.clickElement(".status-message-btn");
  await waitFor("the system messages", () => pageCount(".desktop-system-messages"), 10000);
  await waitFor("关闭 focused", () => focused(".desktop-system-messages .desktop-content-foot .btn-primary"), 5000);
  await pressKeys(KEY.tab);
  await waitForFocus("× ring");
  app.keepScreenshot("keyboard-system-messages-close");
  await pressKeys(KEY.escape);
  await waitFor("the system messages closed", async () => (await pageCount(".desktop-system-messages")) === 0, 5000);
});

test("允许访问 opened with the mouse opens on its first folder, ticked, with its ring", async () => {
  cloud.visitors.pushBindRequest({ clientId: "phone:5d20c7", clientName: "妈妈的手机" });
  await waitFor("the request card", () => pageCount(".pending-allow"), 10000);
  await app.clickElement(".pending-allow");
  await waitFor("the folder choice", () => pageCount(".allow-bind-dialog"), 10000);
  await waitForFocus("the first folder's ticked check box with its ring", { selector: ".allow-bind-dialog .picker-item.ticked input[type=checkbox]" });
  app.keepScreenshot("keyboard-allow-bind");
  await pressKeys(KEY.escape);
  await waitFor("the folder choice closed", async () => (await pageCount(".allow-bind-dialog")) === 0, 5000);
});
