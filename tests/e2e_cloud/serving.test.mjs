// Serving this computer end to end: the real program, signed in, talks to the test cloud,
// which acts for a visitor's phone. Folders are shared through the page; the visitor lists
// them, fetches a file over the LAN server on 127.0.0.1, and moves files through the relay.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { DEVICE_ID, seedSignedIn } from "./signed_in.mjs";
import { programPage } from "./program_page.mjs";

const MiB = 1024 * 1024;

let app;
let cloud;
let shared;
let rootId;

const randomBytes = (size) => crypto.randomBytes(size);
const { pageHas, pageText, click } = programPage(() => app);

function relayComplete(transferId, count) {
  return waitFor(`relay completion ${count} of ${transferId}`, () => {
    const done = cloud.desktop.received.filter((m) => m.type === "fs.relay-upload.complete" && m.transferId === transferId);
    return done.length >= count ? done[count - 1] : null;
  }, 30000);
}

const FOLDER_DIALOG_TITLE = "选择允许被访问的文件夹";
// On a loaded machine the keys may outrun the dialog: each try waits longer between them.
const FOLDER_DIALOG_TRIES = 3;

const folderDialogOpen = (id) => app.windows().some((w) => w.id === id && w.viewable);
const sharedFolderCount = async () => (await app.invoke("list_authorized_roots")).value?.length ?? 0;
const succeeds = (promise) => promise.then(() => true, () => false);

// The page's add button opens the native folder dialog; the user types the path and accepts.
// A dialog that is still open after Return did not take the path: it is cancelled. Either
// way, until a folder is shared the choice is made again.
async function chooseFolderThroughPage(folder) {
  for (let attempt = 1; attempt <= FOLDER_DIALOG_TRIES; attempt++) {
    await click(".add-root-button");
    const dialog = await waitFor("the folder dialog", () =>
      app.windows().find((w) => w.name === FOLDER_DIALOG_TITLE && w.viewable), 10000);
    // "/" opens the dialog's location entry, which takes the rest of the path once it is
    // shown. The entry then completes the folder's name with a selected "/", which would step
    // into the folder; Delete drops it, again in case it came late.
    app.typeText(dialog.id, "/");
    await sleep(800 * attempt);
    app.typeText(dialog.id, folder.slice(1));
    for (let i = 0; i < 3; i++) {
      await sleep(500 * attempt);
      app.pressKey(dialog.id, "Delete");
    }
    app.pressKey(dialog.id, "Return");
    const closed = await succeeds(waitFor("the folder dialog closed", () => !folderDialogOpen(dialog.id), 10000));
    if (!closed) {
      app.pressKey(dialog.id, "Escape");
      await waitFor("the folder dialog cancelled", () => !folderDialogOpen(dialog.id), 10000);
      continue;
    }
    if (await succeeds(waitFor("the folder shared", () => sharedFolderCount().then((n) => n > 0), 10000))) return;
  }
  throw new Error(`the folder dialog did not take ${folder}`);
}

// A file of `size` random bytes in the shared folder, opened for a LAN download: the bytes,
// the cloud's answer and the endpoint's address on 127.0.0.1.
async function lanDownloadOf(name, size, { token, transferId }) {
  const bytes = randomBytes(size);
  fs.writeFileSync(path.join(shared, name), bytes);
  const ready = await cloud.desktop.request({
    type: "lan.transfer.request", token, direction: "download", rootId, path: name,
    fileName: name, transferId, totalSize: bytes.length,
  });
  assert.equal(ready.type, "lan.transfer.ready", JSON.stringify(ready));
  const endpoint = new URL(ready.endpoint);
  return { bytes, endpoint, local: `http://127.0.0.1:${endpoint.port}${endpoint.pathname}` };
}

// Reads a response body, pausing once after `pauseAfter` bytes until `paused` has run.
async function readBody(response, { pauseAfter = Infinity, paused = async () => {} } = {}) {
  const reader = response.body.getReader();
  const chunks = [];
  let received = 0;
  let pausedOnce = false;
  for (;;) {
    let next;
    try {
      next = await reader.read();
    } catch {
      break; // the server cut the download
    }
    if (next.done) break;
    chunks.push(Buffer.from(next.value));
    received += next.value.length;
    if (!pausedOnce && received >= pauseAfter) {
      pausedOnce = true;
      await paused(received);
    }
  }
  return Buffer.concat(chunks);
}

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  app = new Program();
  seedSignedIn(app.configHome);
  shared = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "shared ")));
  await app.start();
  await waitFor("the desktop online at the cloud", () => cloud.desktop.isOnline(DEVICE_ID), 20000);
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

test("a folder shared through the page is listed to the visitor with its entries", async () => {
  fs.writeFileSync(path.join(shared, "hello.txt"), "你好");
  fs.mkdirSync(path.join(shared, "photos"));
  await chooseFolderThroughPage(shared);
  await waitFor("the folder's listing", async () => (await pageText(".entry-card .entry-name")) === "photos", 30000);
  const stored = await app.invoke("list_authorized_roots");
  assert.equal(stored.ok, true, JSON.stringify(stored));
  assert.deepEqual(stored.value.map((root) => root.path), [shared]);
  rootId = stored.value[0].id;
  await waitFor("the cloud told of the change", () => cloud.desktop.received.some((m) => m.type === "fs.roots.changed"));

  const roots = await cloud.desktop.request({ type: "fs.roots.request" });
  assert.deepEqual(roots.roots, [{ id: rootId, name: path.basename(shared), pathHint: shared }]);
  const listing = await cloud.desktop.request({ type: "fs.list.request", rootId, path: "" });
  assert.deepEqual(listing.entries.map((e) => [e.name, e.relativePath]), [["photos", "photos"], ["hello.txt", "hello.txt"]]);
  assert.equal(listing.entries[0].kind, "folder");
  app.keepScreenshot("desktop-shared-folder");
});

test("a LAN download: ready with an endpoint, identical bytes, overlay with progress, one use only", async () => {
  const token = "e2e-lan-download-token-1";
  const { bytes, endpoint, local } = await lanDownloadOf("big.bin", 5 * MiB, { token, transferId: "lan-1" });
  assert.equal(endpoint.pathname, `/lan-transfer/${token}`);
  await waitFor("the serving overlay", () => pageHas(".desktop-transfer-mask"));
  // Every percentage the overlay shows, however briefly: on loopback the whole file may pass
  // between two looks.
  await app.execute(`window.__seenPercents = [];
    new MutationObserver(() => {
      const text = document.querySelector(".desktop-transfer-percent")?.textContent;
      if (text && window.__seenPercents.at(-1) !== text) window.__seenPercents.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);

  const response = await fetch(local);
  assert.equal(response.status, 200);
  const body = await readBody(response, {
    pauseAfter: 1,
    paused: async () => {
      assert.equal(await pageText(".desktop-transfer-name"), "big.bin");
      app.keepScreenshot("serving-overlay");
    },
  });
  assert.equal(body.length, bytes.length);
  assert.ok(body.equals(bytes), "the downloaded bytes differ");
  await waitFor("the overlay at 100 %", () => app.execute("return window.__seenPercents.includes('100%')"));
  cloud.desktop.send({ type: "lan.transfer.finished", transferId: "lan-1" });
  await waitFor("the overlay closed", async () => !(await pageHas(".desktop-transfer-mask")));

  const again = await fetch(local);
  assert.equal(again.status, 403);
  await again.arrayBuffer();
});

test("the stop button ends a slowed LAN download", async () => {
  const { bytes, local } = await lanDownloadOf("huge.bin", 64 * MiB, { token: "e2e-lan-download-token-2", transferId: "lan-2" });
  const response = await fetch(local);
  const body = await readBody(response, {
    pauseAfter: 1,
    paused: async () => {
      await waitFor("the serving overlay", () => pageHas(".desktop-transfer-cancel"));
      await click(".desktop-transfer-cancel");
      await waitFor("the confirmation", async () => (await pageText(".confirm-modal-message"))?.startsWith("确定要停止传输吗？"));
      await click(".modal-ok");
      await waitFor("the overlay closed", async () => !(await pageHas(".desktop-transfer-mask")));
    },
  });
  assert.ok(body.length < bytes.length, `the download ran to its end (${body.length} bytes)`);
});

test("relay paths: a file to the relay sink, uploads by URL, inline and resumed land in the folder", async () => {
  const fileBytes = randomBytes(3 * MiB + 17);
  fs.writeFileSync(path.join(shared, "photos", "trip.jpg"), fileBytes);
  const sink = cloud.relay.sinkPath("preview-1");
  const sent = await cloud.desktop.request({
    type: "fs.file.request", rootId, path: "photos\\trip.jpg", uploadUrl: cloud.origin + sink, intent: "download",
  }, 30000);
  assert.equal(sent.type, "fs.file-upload.response", JSON.stringify(sent));
  assert.equal(sent.file.contentType, "image/jpeg");
  assert.ok(cloud.relay.sink("preview-1").bytes.equals(fileBytes), "the relay sink holds other bytes");

  const fromUrl = randomBytes(MiB + 3);
  const byUrl = await cloud.desktop.request({
    type: "fs.upload.request", rootId, path: "photos", fileName: "from-url.bin",
    downloadUrl: cloud.origin + cloud.relay.sourcePath("url-1", fromUrl),
  }, 30000);
  assert.equal(byUrl.type, "fs.upload.response", JSON.stringify(byUrl));
  assert.ok(fs.readFileSync(path.join(shared, "photos", "from-url.bin")).equals(fromUrl));

  const inline = randomBytes(4096);
  const byData = await cloud.desktop.request({
    type: "fs.upload.request", rootId, path: "photos", fileName: "inline.bin", dataBase64: inline.toString("base64"),
  });
  assert.equal(byData.type, "fs.upload.response", JSON.stringify(byData));
  assert.ok(fs.readFileSync(path.join(shared, "photos", "inline.bin")).equals(inline));

  const resumed = randomBytes(2 * MiB);
  const source = cloud.origin + cloud.relay.sourcePath("resume-1", resumed, { cutAfter: MiB / 2 });
  const upload = { rootId, path: "photos", fileName: "resumed.bin", transferId: "relay-1", totalSize: resumed.length };
  const first = await cloud.desktop.request({ type: "fs.relay-upload.prepare.request", ...upload });
  assert.deepEqual([first.type, first.offset], ["fs.relay-upload.prepared", 0]);
  await cloud.desktop.request({ type: "fs.relay-upload.receive.request", ...upload, downloadUrl: source });
  const cut = await relayComplete("relay-1", 1);
  assert.equal(cut.ok, false, JSON.stringify(cut));
  const second = await cloud.desktop.request({ type: "fs.relay-upload.prepare.request", ...upload });
  assert.ok(second.offset > 0 && second.offset < resumed.length, `resume offset ${second.offset}`);
  await cloud.desktop.request({ type: "fs.relay-upload.receive.request", ...upload, downloadUrl: source });
  const done = await relayComplete("relay-1", 2);
  assert.equal(done.ok, true, JSON.stringify(done));
  assert.equal(cloud.relay.source("resume-1").requests[1].range, `bytes=${second.offset}-`);
  assert.ok(fs.readFileSync(path.join(shared, "photos", "resumed.bin")).equals(resumed));

  const listing = await cloud.desktop.request({ type: "fs.list.request", rootId, path: "photos" });
  assert.deepEqual(listing.entries.map((e) => e.name).sort(), ["from-url.bin", "inline.bin", "resumed.bin", "trip.jpg"]);
});

// A camera folder of 100,000 files: the phone's listing carries every entry, and the local
// panel opens it showing one page of tiles, not 100,000.
const BIG_FOLDER_FILES = 100000;
const PANEL_PAGE = 60;
// Far more elements than one page of tiles makes, far fewer than 100,000 tiles would.
const PANEL_ELEMENTS_MAX = 2000;
const BIG_LISTING_MS = 60000;  // one listing on a loaded machine; about a second when quiet

test("a folder of 100,000 files: the phone's listing carries them all, the local panel shows a page", async () => {
  const big = path.join(shared, "camera");
  fs.mkdirSync(big);
  const name = (i) => `IMG_${String(i).padStart(6, "0")}.jpg`;
  // Made last to first, so that the answer's order is the listing's own sort.
  for (let i = BIG_FOLDER_FILES - 1; i >= 0; i--) fs.closeSync(fs.openSync(path.join(big, name(i)), "w"));

  const started = performance.now();
  const listing = await cloud.desktop.request({ type: "fs.list.request", rootId, path: "camera" }, BIG_LISTING_MS);
  console.log(`fs.list.response of ${BIG_FOLDER_FILES} entries after ${(performance.now() - started).toFixed(0)} ms`);
  assert.equal(listing.type, "fs.list.response");
  assert.equal(listing.entries.length, BIG_FOLDER_FILES);
  assert.deepEqual([listing.entries[0], listing.entries.at(-1)].map((e) => [e.name, e.relativePath, e.kind, e.size]),
    [[name(0), `camera\\${name(0)}`, "image", 0], [name(BIG_FOLDER_FILES - 1), `camera\\${name(BIG_FOLDER_FILES - 1)}`, "image", 0]]);

  await click(".refresh-button");
  await waitFor("the new folder's tile", () => app.execute(
    "return [...document.querySelectorAll('.entry-card')].some((card) => card.textContent.includes('camera'))"), 30000);
  const opened = performance.now();
  await app.execute(
    "[...document.querySelectorAll('.entry-card')].find((card) => card.textContent.includes('camera')).click()");
  await waitFor("the folder's first tiles", async () => (await pageText(".entry-card .entry-name")) === name(0), BIG_LISTING_MS);
  console.log(`the local panel showed the folder's first tiles ${(performance.now() - opened).toFixed(0)} ms after the click`);
  const shown = await app.execute(`return {
    tiles: [...document.querySelectorAll(".entry-card .entry-name")].map((e) => e.textContent),
    more: document.querySelector(".load-more")?.textContent,
    elements: document.querySelector(".local-panel").getElementsByTagName("*").length }`);
  assert.deepEqual(shown.tiles, Array.from({ length: PANEL_PAGE }, (_, i) => name(i)));
  assert.equal(shown.more, `加载更多（还有 ${BIG_FOLDER_FILES - PANEL_PAGE} 项）`);
  assert.ok(shown.elements < PANEL_ELEMENTS_MAX, `${shown.elements} elements in the panel`);
  app.keepScreenshot("local-panel-100000-files");

  await click(".load-more");
  await waitFor("the second page of tiles", async () => (await app.execute(
    "return document.querySelectorAll('.entry-card').length")) === 2 * PANEL_PAGE, 10000);
  assert.equal(await pageText(".load-more"), `加载更多（还有 ${BIG_FOLDER_FILES - 2 * PANEL_PAGE} 项）`);
});
