// The try-it mode as a new user meets it: the real program against the test cloud seeded with
// the try-it world (tests/cloud/try_it_world.js) and its control address, signed in through the
// page with the account run_local.js prints. Every screen of that world is visited with the
// keyboard where it has one, checked for what the world holds, and kept as a screenshot at the
// window's opening size and at its smallest (build/artifacts/try-it-*.png); the push commands
// run as a user runs them.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { TRY_IT_ACCOUNT, TRY_IT_COMPUTER, TRY_IT_PHONE, seedTryItWorld } from "../cloud/try_it_world.js";
import { controlPort, startTryItControl } from "../cloud/try_it_control.js";
import { programPage } from "./program_page.mjs";

const PORT = Number(process.env.PALOMIR_E2E_CLOUD_PORT);
const CLOUD_DIR = fileURLToPath(new URL("../cloud/", import.meta.url));
const KEY = { escape: "\uE00C", enter: "\uE007", tab: "\uE004" };

let app;
let cloud;
let world;
let control;

const { texts, pageHas, click, pressKeys, afterSilentUpdateCheck, keepScreenshotsAtSizes } = programPage(() => app);
// The first match's text, trimmed.
const pageText = (selector) => app.execute("return document.querySelector(arguments[0])?.textContent.trim() ?? null", [selector]);
const clickText = (selector, text) => app.execute(
  "[...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])).click()", [selector, text]);
const focused = (selector) => app.execute("return document.activeElement === document.querySelector(arguments[0])", [selector]);

// One of the push commands of tests/cloud, run as a user runs it; answers what it printed.
// (Not a synchronous run: the cloud that answers it lives in this process.)
async function push(command, ...args) {
  const { stdout } = await promisify(execFile)("node", [path.join(CLOUD_DIR, command), ...args], {
    env: { ...process.env, PALOMIR_E2E_CLOUD_PORT: String(PORT) }, encoding: "utf8", timeout: 30000,
  });
  return stdout;
}

// The screen as it is now, at both sizes; the window goes back to its opening size.
const shoot = (name) => keepScreenshotsAtSizes(`try-it-${name}`);

const listAtEnd = () => app.execute(
  "const l = document.querySelector('.chat-messages'); return l && l.scrollHeight > l.clientHeight && l.scrollHeight - l.scrollTop - l.clientHeight <= 1");

before(async () => {
  cloud = await startCloud({ listenPort: PORT });
  app = new Program();
  world = await seedTryItWorld({
    cloud, configHome: app.configHome, worldDir: path.join(app.root, "world"), updateKeyFile: process.env.PALOMIR_E2E_UPDATE_KEY,
  });
  control = await startTryItControl({ cloud, world, port: controlPort(PORT) });
  // As ./run.sh --test-cloud does: the stand-in update is never installed.
  fs.copyFileSync(path.join(CLOUD_DIR, "try_it_bin", "sudo"), path.join(app.binDir, "sudo"));
  fs.chmodSync(path.join(app.binDir, "sudo"), 0o755);
  await app.start();
});
after(async () => {
  await app?.stop();
  world?.stop();
  await control?.close();
  await cloud?.close();
});

test("signed in with the printed account: the pop-up notice, then the shared folders with their visitor", async () => {
  await waitFor("the sign-in route", async () => (await app.execute("return location.pathname")) === "/login");
  await shoot("sign-in");
  await app.typeInto(".login-account", TRY_IT_ACCOUNT.account);
  await app.typeInto(".login-password", `${TRY_IT_ACCOUNT.password}${KEY.enter}`);
  await waitFor("the pop-up notice", () => pageHas(".desktop-content-modal"), 30000);
  assert.equal(await pageText(".desktop-content-title"), "欢迎试用");
  // The silent update check (nothing is offered yet) has had its say.
  await afterSilentUpdateCheck(cloud);
  await waitFor("its main button focused", () => focused(".desktop-content-ok"), 5000);
  await shoot("notice");
  await pressKeys(KEY.escape);
  await waitFor("the notice closed", async () => !(await pageHas(".desktop-content-modal")), 5000);

  assert.deepEqual(await texts(".root-name"), ["照片", "文档"]);
  await waitFor("the visitor", async () => (await texts(".visitor-name")).includes(TRY_IT_PHONE.name), 15000);
  await waitFor("the pictures' thumbnails", () => app.execute(
    "return [...document.querySelectorAll('.entry-thumbnail')].filter((i) => i.complete && i.naturalWidth > 0).length === 3"), 20000);
  assert.deepEqual(await texts(".entry-card .entry-name"), ["旅行", "全家福.png", "日出.jpg", "湖边.jpg"]);
  await waitFor("the unread badges", async () => (await pageText(".status-badge")) === "2" && (await pageText(".tab-message .workspace-tab-badge")) !== null, 15000);
  await shoot("local");
});

test("the folder grants show the phone allowed into 照片", async () => {
  await clickText(".root-select", "照片");
  await app.execute("document.querySelector('.root-item.active .root-more').click()");
  await clickText(".root-menu button", "授权管理");
  await waitFor("the grants dialog", () => pageHas(".root-grant-dialog"), 5000);
  assert.deepEqual(await app.execute("return [...document.querySelectorAll('.root-grant-dialog .picker-item input')].map((b) => b.checked)"), [true]);
  await waitFor("its first box focused", () => focused(".root-grant-dialog .picker-item input"), 5000);
  await shoot("folder-grants");
  await pressKeys(KEY.escape);
  await waitFor("the dialog closed", async () => !(await pageHas(".root-grant-dialog")), 5000);
});

test("the chat: the phone's text, picture and video, at the newest message also after leaving the tab", async () => {
  await click(".tab-message");
  await waitFor("both conversations", async () => (await texts(".chat-conv-name")).join() === [TRY_IT_PHONE.name, TRY_IT_COMPUTER.name].join(), 15000);
  // The computer chosen on the remote tab is the open conversation; the phone's is a click away.
  await clickText(".chat-conv-item", TRY_IT_PHONE.name);
  await waitFor("the phone's conversation", async () => (await pageText(".chat-head-title")) === TRY_IT_PHONE.name, 15000);
  await waitFor("the picture drawn", () => app.execute("const i = document.querySelector('.chat-image'); return i?.complete && i.naturalWidth === 800"), 20000);
  await waitFor("the video's first frame", () => app.execute("const v = document.querySelector('.chat-video'); return v && v.readyState >= 2 && v.videoWidth === 320"), 30000);
  assert.equal((await texts(".chat-row .chat-text")).length, 2);
  await waitFor("the newest message in view", listAtEnd, 5000);
  await shoot("chat");

  await click(".tab-local");
  await waitFor("the local tab", () => pageHas(".local-panel"), 5000);
  await click(".tab-message");
  await waitFor("the video again", () => app.execute("const v = document.querySelector('.chat-video'); return v && v.readyState >= 2"), 30000);
  await waitFor("the newest message in view after coming back", listAtEnd, 5000);

  await click(".chat-image");
  await waitFor("the preview's close button focused", () => focused(".chat-preview-close"), 5000);
  await shoot("picture-preview");
  await pressKeys(KEY.escape);
  await waitFor("the preview closed", async () => !(await pageHas(".chat-preview")), 5000);

  const sent = await push("push_chat_message.js", "晚上一起吃饭吗？");
  assert.match(sent, /^sent to desktop:/);
  await waitFor("the pushed message", async () => (await texts(".chat-row .chat-text")).includes("晚上一起吃饭吗？"), 15000);
  await waitFor("the list follows it", listAtEnd, 5000);
});

test("the second computer's shared folder over its LAN server, with previews", async () => {
  await click(".tab-remote");
  await waitFor("the office computer", async () => (await pageText(".remote-device-tab.active .tab-name")) === TRY_IT_COMPUTER.name, 15000);
  await waitFor("its entries", async () => (await texts(".remote-box .file-card .file-name")).includes("产品海报.png"), 20000);
  assert.deepEqual(await texts(".remote-box .file-card .file-name"), world.peer.listing("").map((entry) => entry.name));
  await waitFor("the poster's preview", () => app.execute(
    "return [...document.querySelectorAll('.remote-box .file-icon.thumbnail img')].some((i) => i.complete && i.naturalWidth > 0)"), 20000);
  await shoot("remote");

  await clickText(".inline-actions button", "设备码连接");
  await waitFor("the code field focused", () => focused(".device-code-input"), 5000);
  await shoot("device-code");
  await pressKeys(KEY.escape);
  await waitFor("the dialog closed", async () => !(await pageHas(".device-code-modal")), 5000);
});

test("customer service and the system messages", async () => {
  await click(".status-support-btn");
  await waitFor("the agent's reply", async () => (await texts(".desktop-support-row.agent")).some((t) => t.includes("本机共享目录")), 15000);
  await waitFor("the question field focused", () => focused(".desktop-support-input"), 5000);
  await shoot("support");
  await pressKeys(KEY.escape);
  await waitFor("customer service closed", () => app.execute("return getComputedStyle(document.querySelector('.desktop-support-mask')).display === 'none'"), 5000);

  await click(".status-message-btn");
  await waitFor("two system messages", async () => (await texts(".system-message-title")).length === 2, 5000);
  await shoot("system-messages");
  await pressKeys(KEY.escape);
  await waitFor("the messages closed", async () => !(await pageHas(".desktop-system-messages")), 5000);
});

test("a pushed bind request: its card and the folder picker", async () => {
  await click(".tab-local");
  const pushed = await push("push_bind_request.js", "妈妈的手机");
  assert.match(pushed, /bind\.request/);
  await waitFor("the card", async () => (await texts(".pending-title")).includes("妈妈的手机 请求连接这台电脑"), 15000);
  await shoot("request-card");
  await click(".pending-allow");
  await waitFor("the picker's first box focused", () => focused(".allow-bind-dialog .picker-item input"), 5000);
  await shoot("allow-picker");
  await pressKeys(KEY.escape);
  await waitFor("the picker closed", async () => !(await pageHas(".allow-bind-dialog")), 5000);
});

test("serving a picture to the phone: the transfer overlay and the confirmation of a stop", async () => {
  const [photos] = world.roots;
  const reply = cloud.desktop.request({
    type: "lan.transfer.request", token: "tryitlantransfer-000001", direction: "download",
    rootId: photos.id, path: "日出.jpg", fileName: "日出.jpg", transferId: "try-it-1", totalSize: fs.statSync(path.join(photos.path, "日出.jpg")).size,
  });
  await waitFor("the overlay", () => pageHas(".desktop-transfer-mask"), 15000);
  assert.equal((await reply).type, "lan.transfer.ready");
  // Its only button stops the transfer: the overlay holds the keyboard on its box.
  await waitFor("the overlay focused", () => focused(".desktop-transfer-panel"), 5000);
  await shoot("transfer");
  await pressKeys(KEY.escape);
  await waitFor("the confirmation's safe button focused", () => focused(".confirm-modal-box .modal-cancel"), 5000);
  await shoot("transfer-stop");
  await pressKeys(KEY.tab);
  await pressKeys(KEY.enter);
  await waitFor("the overlay closed", async () => !(await pageHas(".desktop-transfer-mask")), 15000);
});

test("a pushed update: downloaded and verified, then the password dialog, whose installation the try-it mode refuses", async () => {
  assert.match(await push("push_update_offer.js"), /^offered palomir_1\.1\.20_amd64\.deb/);
  await click(".brand-version");
  await waitFor("the update overlay", () => pageHas(".update-card"), 15000);
  await waitFor("the password dialog", () => pageHas(".sudo-card"), 60000);
  await waitFor("the password field focused", () => focused(".sudo-password"), 5000);
  assert.match(await pageText(".update-stage"), /请输入管理员密码/);
  await shoot("update-password");
  await app.typeInto(".sudo-password", `anything${KEY.enter}`);
  await waitFor("the refusal", async () => (await pageText(".sudo-error"))?.includes("试用模式不安装更新"), 30000);
  await shoot("update-refused");
});
