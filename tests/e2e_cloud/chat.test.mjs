// The device chat end to end: the real program, signed in, chats with a phone that the test
// cloud plays. Texts go both ways, a local file goes up through the native attachment upload,
// received media show in the window, and a received file is copied to the system clipboard
// and moved into a shared folder.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { DEVICE_ID, seedSignedIn } from "./signed_in.mjs";
import { programPage } from "./program_page.mjs";

const PHONE = "mobile:xiaomi-1";
const ENTER = "\uE007";
const CONTROL = "\uE009";

let app;
let cloud;
let shared;

const { pageText, pageCount, click, pressKeys, afterSilentUpdateCheck } = programPage(() => app);

// Opens the message menu of the row that holds `text` and picks `item`.
async function messageMenu(text, item) {
  await app.execute(`const row = [...document.querySelectorAll(".chat-row")].find((r) => r.textContent.includes(arguments[0]));
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }));`, [text]);
  await waitFor("the message menu", () => pageCount(".chat-context-menu"));
  await app.execute(`[...document.querySelectorAll(".chat-context-menu .chat-menu-item")].find((b) => b.textContent.includes(arguments[0])).click()`, [item]);
}

const toastText = () => pageText(".toast.show");

// The system clipboard of the program's display, read as the file manager would.
function clipboardUris() {
  return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", "text/uri-list"], { env: app.env, encoding: "utf8", timeout: 10000 });
}

// Puts files on the system clipboard as the file manager does, and returns once the clipboard
// serves them (xclip takes it some time after it starts, later on a loaded machine); xclip
// serves them until another program takes the clipboard, or until it is ended.
async function copyFilesInFileManager(paths) {
  const uris = paths.map((p) => `file://${p.split("/").map(encodeURIComponent).join("/")}`).join("\r\n");
  const owner = spawn("xclip", ["-selection", "clipboard", "-t", "text/uri-list", "-i"], { env: app.env, stdio: ["pipe", "ignore", "ignore"] });
  owner.stdin.end(uris);
  try {
    // Reading fails while nobody serves the clipboard yet.
    await waitFor("the files on the clipboard", () => clipboardUris() === uris, 10000);
  } catch (error) {
    owner.kill();
    throw error;
  }
  return owner;
}

function testPng() {
  return execFileSync("convert", ["-size", "320x200", "gradient:#60a5fa-#1d4ed8", "png:-"]);
}

function testVideo(file) {
  execFileSync("gst-launch-1.0", ["-q", "-e", "videotestsrc", "num-buffers=30", "!", "video/x-raw,width=160,height=120,framerate=15/1",
    "!", "videoconvert", "!", "avenc_mpeg4", "!", "mp4mux", "!", "filesink", `location=${file}`]);
  return fs.readFileSync(file);
}

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  cloud.chat.seedPeer({ deviceId: PHONE, name: "小米手机", type: "mobile", online: true });
  app = new Program();
  shared = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "shared ")));
  seedSignedIn(app.configHome, [{ id: shared, name: "共享", path: shared }]);
  await app.start();
  await waitFor("the chat socket", () => cloud.chat.openSockets(DEVICE_ID) === 1, 30000);
  // The keys typed below must not meet the silent update check's layer.
  await afterSilentUpdateCheck(cloud);
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

test("a text from the phone arrives and is answered", async () => {
  cloud.chat.peerSends(PHONE, DEVICE_ID, { text: "晚上的会议资料发我一下" });
  await waitFor("the tab's badge", async () => (await pageText(".workspace-tab.tab-message .workspace-tab-badge")) === "1");
  await click(".workspace-tab.tab-message");
  await waitFor("the phone's message", async () => (await pageText(".chat-messages .chat-text")) === "晚上的会议资料发我一下");
  app.keepScreenshot("chat-conversation-list");

  await app.typeInto(".chat-input", `好的，马上发${ENTER}`);
  const sent = await waitFor("the answer at the cloud", () =>
    cloud.chat.messagesBetween(DEVICE_ID, PHONE).find((m) => m.senderDeviceId === DEVICE_ID));
  assert.equal(sent.text, "好的，马上发");
  await waitFor("the answer shown as stored", async () =>
    (await app.execute("return [...document.querySelectorAll('.chat-row.mine .chat-text')].map((e) => e.textContent)")).includes("好的，马上发")
    && (await pageCount(".chat-row.mine .chat-state.sending")) === 0);
  const connect = cloud.log.find((e) => e.kind === "connect" && e.socket === "chat");
  assert.equal(connect.query.platform.startsWith("Linux"), true, connect.query.platform);
});

test("a local file goes up through the native attachment upload with identical bytes", async () => {
  const bytes = crypto.randomBytes(256 * 1024 + 3);
  const file = path.join(app.root, "季度 报告.pdf");
  fs.writeFileSync(file, bytes);
  const owner = await copyFilesInFileManager([file]);
  try {
    await click(".chat-input");
    await app.execute("document.querySelector('.chat-input').focus()");
    await pressKeys(CONTROL, "v");
    await waitFor("the staged file", async () => (await pageText(".chat-staged-name")) === "季度 报告.pdf", 20000);
  } finally {
    owner.kill();
  }
  app.keepScreenshot("chat-composer-staged-files");
  await click(".chat-send");
  const upload = await waitFor("the attachment at the cloud", () => cloud.chat.uploads[0], 30000);
  const stored = cloud.chat.attachment(upload.id);
  assert.ok(stored.bytes.equals(bytes), "the cloud holds other bytes");
  assert.equal(upload.part.fileName, "季度 报告.pdf");
  assert.equal(upload.headers.authorization, "Bearer token-88");
  assert.equal(upload.headers["x-palomir-client-id"], DEVICE_ID);
  // Sent by the native side: the page's own upload would carry the page's origin.
  assert.equal(upload.headers.origin, undefined);
  assert.equal(upload.part.contentType, "application/pdf");
  await waitFor("the file message", async () => (await pageText(".chat-row.mine .chat-file-name")) === "季度 报告.pdf");
});

test("a received image and video show in the window", async () => {
  const video = testVideo(path.join(app.root, "clip.mp4"));
  cloud.chat.peerSends(PHONE, DEVICE_ID, { type: "image", file: { name: "风景.png", contentType: "image/png", bytes: testPng() } });
  cloud.chat.peerSends(PHONE, DEVICE_ID, { type: "video", file: { name: "clip.mp4", contentType: "video/mp4", bytes: video } });
  await waitFor("the picture decoded", () => app.execute("const img = document.querySelector('.chat-image'); return img?.complete && img.naturalWidth === 320"), 20000);
  // A decoded first frame of the player's size: GStreamer's decoders are in place.
  await waitFor("the video's first frame", () => app.execute("const v = document.querySelector('.chat-video'); return v && v.readyState >= 2 && v.videoWidth === 160"), 30000);
  await app.execute("document.querySelector('.chat-image').scrollIntoView({ block: 'start' })");
  app.keepScreenshot("chat-messages-with-image");
  await click(".chat-image");
  await waitFor("the preview", async () => (await pageCount(".chat-preview img")) === 1);
  await click(".chat-preview");
  await waitFor("the preview closed", async () => (await pageCount(".chat-preview")) === 0);
});

test("a received file is copied to the system clipboard and moved into a shared folder, byte-identical", async () => {
  const bytes = crypto.randomBytes(700 * 1024);
  cloud.chat.peerSends(PHONE, DEVICE_ID, { type: "file", file: { name: "合同.docx", contentType: "application/msword", bytes } });
  await waitFor("the file message", async () =>
    (await app.execute("return [...document.querySelectorAll('.chat-file-name')].map((e) => e.textContent)")).includes("合同.docx"));

  await messageMenu("合同.docx", "复制");
  await waitFor("the copy's toast", async () => (await toastText())?.includes("已复制文件「合同.docx」"), 20000);
  const uris = clipboardUris().split(/\r?\n/).filter(Boolean);
  assert.equal(uris.length, 1, uris.join(" "));
  const cached = decodeURIComponent(new URL(uris[0]).pathname);
  assert.ok(cached.startsWith(path.join(app.configHome, "Palomir", "chat-files")), cached);
  assert.equal(path.basename(cached), "合同.docx");
  assert.ok(fs.readFileSync(cached).equals(bytes), "the copied file differs");

  await messageMenu("合同.docx", "移动到共享目录");
  await waitFor("the folder picker", async () => (await pageCount(".chat-share-modal.show")) === 1);
  await app.typeInto(".chat-share-modal input", "..\\聊天文件");
  await waitFor("the target", async () => (await pageText(".chat-share-target")) === `目标位置：${shared}/聊天文件`);
  await click(".chat-share-confirm");
  await waitFor("the move's toast", async () => (await toastText())?.includes("已移动到「共享」：合同.docx"), 20000);
  const moved = path.join(shared, "聊天文件", "合同.docx");
  assert.ok(fs.readFileSync(moved).equals(bytes), "the moved file differs");
  assert.equal(fs.existsSync(cached), false, "the chat-files copy stayed");
  assert.equal(cloud.chat.downloads.filter((d) => d.id === cloud.chat.messagesBetween(PHONE, DEVICE_ID).at(-1).attachment.id).length, 1);
});
