// Another computer end to end: the real program, signed in, browses a computer that the test
// cloud lists. That computer's LAN side is a second instance of this program's LAN server
// (lan_peer.mjs) on 127.0.0.1; the cloud's relay serves and takes the same bytes. Saves and
// uploads go through the page and the native file dialogs, as a user makes them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Program, freePort, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { DEVICE_ID, TOKEN, seedSignedIn } from "./signed_in.mjs";
import { LanPeer } from "./lan_peer.mjs";
import { programPage } from "./program_page.mjs";

const PEER_ID = "desktop:1700000000987654321";
const MiB = 1024 * 1024;
const SAVE_WAIT_MS = 60000;
// On a loaded machine the keys may outrun the dialog: each try waits longer between them.
const DIALOG_TRIES = 3;

let app;
let cloud;
let peer;
let downloads;
// Whether the peer's LAN endpoints are handed out as they are, or as a closed loopback port.
let lanReachable = true;
// When set, the peer's program is paused (SIGSTOP) once it has registered the next upload:
// the upload's bytes then wait in the socket, where a stop finds the upload still running.
let pauseAfterUploadTicket = false;
// The resume offsets the peer answered for the upload tickets, in order.
const uploadOffsets = [];
let closedPort;
let tokens = 0;

const { pageText, pageHas, click, keepScreenshotsAtSizes, resize } = programPage(() => app);
const clickButton = (selector, text) => app.execute(
  "[...document.querySelectorAll(arguments[0])].find((b) => b.textContent.includes(arguments[1])).click()", [selector, text]);
const tileNames = () => app.execute("return [...document.querySelectorAll('.remote-box .file-card .file-name')].map((n) => n.textContent)");
const tileAction = (name, selector) => app.execute(
  `[...document.querySelectorAll('.remote-box .file-card')].find((c) => c.querySelector('.file-name').textContent === arguments[0])
     .querySelector(arguments[1]).click()`, [name, selector]);
const toastSays = async (text) => (await pageText(".toast"))?.includes(text);

// Lists the remote folder's top level again and waits for `names` among its tiles.
async function showRemoteTop(...names) {
  await app.execute(`[...document.querySelectorAll('.remote-box .crumb')][0]?.click();
    [...document.querySelectorAll('.remote-box .mini-btn')].find((b) => b.textContent.includes('刷新')).click()`);
  await waitFor(`the tiles ${names}`, async () => {
    const shown = await tileNames();
    return names.every((name) => shown.includes(name));
  }, 20000);
}

const dialogOpen = (id) => app.windows().some((w) => w.id === id && w.viewable);
const succeeds = (promise) => promise.then(() => true, () => false);

// Answers the native dialog titled `title` with `typed`: a save dialog's name field is
// emptied first; the open dialogs take "/" as the start of a location. With `confirmReplace`
// the save dialog's question whether to replace the file of that name is answered yes. A
// dialog still open after Return did not take it: it is cancelled and `reopen` asks again.
async function answerDialog(title, typed, reopen, { saveName, confirmReplace } = {}) {
  for (let attempt = 1; attempt <= DIALOG_TRIES; attempt++) {
    const dialog = await waitFor(`the dialog ${title}`, () =>
      app.windows().find((w) => w.name === title && w.viewable), 15000);
    await sleep(400 * attempt);
    if (saveName) {
      app.pressKey(dialog.id, "End");
      for (let i = 0; i < saveName.length + 2; i++) app.pressKey(dialog.id, "BackSpace");
      app.typeText(dialog.id, typed);
    } else {
      app.typeText(dialog.id, "/");
      await sleep(800 * attempt);
      app.typeText(dialog.id, typed.slice(1));
      for (let i = 0; i < 3; i++) {
        await sleep(500 * attempt);
        app.pressKey(dialog.id, "Delete");
      }
    }
    await sleep(300 * attempt);
    const shown = new Set(app.windows().filter((w) => w.viewable).map((w) => w.id));
    app.pressKey(dialog.id, "Return");
    if (confirmReplace) {
      const question = await waitFor("the question whether to replace", () =>
        app.windows().find((w) => w.viewable && !shown.has(w.id)), 10000).catch(() => null);
      if (question) {
        await sleep(300 * attempt);
        app.pressKey(question.id, "Return");
      }
    }
    if (await succeeds(waitFor("the dialog closed", () => !dialogOpen(dialog.id), 10000))) return;
    app.pressKey(dialog.id, "Escape");
    await waitFor("the dialog cancelled", () => !dialogOpen(dialog.id), 10000);
    await reopen();
  }
  throw new Error(`the dialog ${title} did not take ${typed}`);
}

// Saves one remote file through its tile and the save dialog into `target`; `confirmReplace`
// answers the dialog's question about a file already there.
async function saveTile(name, target, { confirmReplace = false } = {}) {
  const open = () => tileAction(name, ".file-open");
  await open();
  await answerDialog("保存远程文件", target, open, { saveName: name, confirmReplace });
}

// Saves one remote folder, ticked on its tile, through 保存到本地 and the folder dialog into `into`.
async function saveTickedFolder(name, into) {
  await tileAction(name, ".file-select input");
  await waitFor("the save button", async () => (await pageText(".remote-save-button")) === "保存到本地 (1)");
  await click(".remote-save-button");
  await answerDialog("选择保存位置", into, () => click(".remote-save-button"));
}

async function waitSaveEnded() {
  await waitFor("the save ended", async () => !(await pageHas(".desktop-transfer-mask")), SAVE_WAIT_MS);
}

function remoteFile(name, size) {
  const bytes = crypto.randomBytes(size);
  fs.mkdirSync(path.dirname(peer.file(name)), { recursive: true });
  fs.writeFileSync(peer.file(name), bytes);
  return bytes;
}

const sameBytes = (file, bytes) => fs.existsSync(file) && fs.readFileSync(file).equals(bytes);
const partialOf = (target) => path.join(path.dirname(target), `.${path.basename(target)}.palomir.part`);
const reservationsOf = (kind) => [...cloud.remote.reservations.values()].filter((r) => r.kind === kind);

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  peer = await LanPeer.start();
  closedPort = await freePort();
  const lanHost = await peer.call("get_lan_host");
  const unreachable = () => `http://127.0.0.1:${closedPort}/lan-transfer/closed-${++tokens}`;
  cloud.remote.addComputer({
    device: { id: PEER_ID, name: "peer-pc", platform: "linux", status: "online", authorizationStatus: "authorized", canHostFiles: true, lanHost },
    roots: [{ id: peer.rootId, name: "share", pathHint: peer.root }],
    listings: (rootId, relativePath) => (rootId === peer.rootId ? peer.listing(relativePath) : undefined),
    readFile: (rootId, relativePath) => fs.promises.readFile(peer.file(relativePath)),
    lan: {
      async plan({ path: relativePath, fileSize }) {
        if (!lanReachable) return unreachable();
        const name = relativePath.split("\\").at(-1);
        const { url } = await peer.register({ token: `e2e-remote-download-${String(++tokens).padStart(6, "0")}`, direction: "download", relativePath, fileName: name, totalSize: fileSize ?? 0 });
        return url;
      },
      async uploadTicket({ path: relativePath, fileName, fileSize, transferId }) {
        if (!lanReachable) return { directUrl: unreachable(), offset: 0 };
        const ticket = await peer.register({ token: `e2e-remote-upload-${String(++tokens).padStart(6, "0")}`, direction: "upload", relativePath, fileName, transferId, totalSize: fileSize });
        uploadOffsets.push(ticket.offset);
        if (pauseAfterUploadTicket) {
          pauseAfterUploadTicket = false;
          peer.kill("SIGSTOP");
        }
        return { directUrl: ticket.url, offset: ticket.offset };
      },
    },
  });
  fs.mkdirSync(peer.file("pictures"));
  fs.copyFileSync(new URL("../../config/icons/128x128.png", import.meta.url), peer.file("pictures/blue.png"));
  fs.copyFileSync(new URL("../../config/icons/32x32.png", import.meta.url), peer.file("pictures/small.png"));
  app = new Program();
  seedSignedIn(app.configHome);
  downloads = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "downloads-")));
  await app.start();
  await waitFor("the desktop online at the cloud", () => cloud.desktop.isOnline(DEVICE_ID), 20000);
  await waitFor("the home page", () => pageHas(".workspace-tab.tab-remote"), 30000);
  await click(".workspace-tab.tab-remote");
  await waitFor("the remote computer's folder", async () => (await tileNames()).includes("pictures"), 30000);
});
after(async () => {
  await app?.stop();
  peer?.stop();
  await cloud?.close();
});

test("the remote tab shows the computer, its folder and image previews from its LAN server", async () => {
  assert.equal(await pageText(".remote-device-tab.active .tab-name"), "peer-pc");
  app.keepScreenshot("remote-computer-list");
  await tileAction("pictures", ".file-open");
  await waitFor("the pictures", async () => (await tileNames()).join() === "blue.png,small.png", 20000);
  await waitFor("two previews drawn", () => app.execute(
    "return [...document.querySelectorAll('.remote-box .file-icon.thumbnail img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2"), 20000);
  const sources = await app.execute("return [...document.querySelectorAll('.remote-box .file-icon img')].map((i) => i.src)");
  assert.ok(sources.every((src) => src.startsWith("http://127.0.0.1:") && src.endsWith("?preview=1")), sources.join());
  app.keepScreenshot("remote-folder-previews");
});

test("choosing the remote tab while it is shown reads the computer's folders again", async () => {
  const rootReads = () => cloud.requests("GET", `/api/palomir/devices/${encodeURIComponent(PEER_ID)}/roots`).length;
  const before = rootReads();
  await click(".workspace-tab.tab-remote");
  await waitFor("the folders read again", () => rootReads() === before + 1, 20000);
  await waitFor("the folder's listing", async () => (await tileNames()).includes("pictures"), 20000);
});

test("a 32 MiB file is saved over the LAN byte for byte and its reservation completed", async () => {
  const bytes = remoteFile("lan32.bin", 32 * MiB);
  await showRemoteTop("lan32.bin");
  const target = path.join(downloads, "lan32.bin");
  await saveTile("lan32.bin", target);
  await waitFor("the saved file", () => sameBytes(target, bytes), SAVE_WAIT_MS);
  await waitSaveEnded();
  assert.deepEqual(reservationsOf("download").map((r) => [r.state, r.eventId]), [["completed", `desktop-download:${reservationsOf("download")[0].transferId}`]]);
  assert.equal(cloud.remote.relayDownloads.length, 0);
  assert.ok(await toastSays("已保存「lan32.bin」"));
});

test("with the LAN endpoint unreachable the same save goes through the relay with the session token", async () => {
  lanReachable = false;
  try {
    const bytes = remoteFile("relay8.bin", 8 * MiB);
    await showRemoteTop("relay8.bin");
    const target = path.join(downloads, "relay8.bin");
    await saveTile("relay8.bin", target);
    await waitFor("the saved file", () => sameBytes(target, bytes), SAVE_WAIT_MS);
    await waitSaveEnded();
    const [relayed] = cloud.remote.relayDownloads;
    assert.equal(relayed.authorization, `Bearer ${TOKEN}`);
    assert.deepEqual([relayed.query.path, relayed.query.clientId, relayed.query.disposition], ["relay8.bin", DEVICE_ID, "attachment"]);
    assert.equal(reservationsOf("download").at(-1).state, "released");
  } finally {
    lanReachable = true;
  }
});

test("a relay save cut half-way resumes from the partial with a Range and ends byte for byte", async () => {
  lanReachable = false;
  try {
    const bytes = remoteFile("resume32.bin", 32 * MiB);
    await showRemoteTop("resume32.bin");
    const target = path.join(downloads, "resume32.bin");
    const before = cloud.remote.relayDownloads.length;
    cloud.remote.cutNextRelayDownload(16 * MiB);
    await saveTile("resume32.bin", target);
    await waitSaveEnded();
    assert.ok(!fs.existsSync(target), "a cut save left a complete file");
    const kept = fs.statSync(partialOf(target)).size;
    assert.ok(kept > 0 && kept < bytes.length, `partial of ${kept} bytes`);
    await saveTile("resume32.bin", target);
    await waitFor("the saved file", () => sameBytes(target, bytes), SAVE_WAIT_MS);
    await waitSaveEnded();
    const ranges = cloud.remote.relayDownloads.slice(before).map((d) => d.range);
    assert.deepEqual(ranges, [null, `bytes=${kept}-`]);
  } finally {
    lanReachable = true;
  }
});

test("a relay redirect to another host does not carry the session token", async () => {
  lanReachable = false;
  cloud.remote.redirectRelayDownloads(`http://localhost:${cloud.port}`);
  try {
    const bytes = remoteFile("moved.bin", MiB);
    await showRemoteTop("moved.bin");
    const target = path.join(downloads, "moved.bin");
    const before = cloud.remote.relayDownloads.length;
    await saveTile("moved.bin", target);
    await waitFor("the saved file", () => sameBytes(target, bytes), SAVE_WAIT_MS);
    await waitSaveEnded();
    const hops = cloud.remote.relayDownloads.slice(before).map((d) => [d.host.split(":")[0], d.authorization]);
    assert.deepEqual(hops, [["127.0.0.1", `Bearer ${TOKEN}`], ["localhost", null]]);
  } finally {
    cloud.remote.redirectRelayDownloads(undefined);
    lanReachable = true;
  }
});

test("a ticked folder with a nested subfolder arrives as the same tree", async () => {
  const files = {
    "tree/a.txt": remoteFile("tree/a.txt", 1000),
    "tree/sub/b.bin": remoteFile("tree/sub/b.bin", 2 * MiB),
    "tree/sub/deeper/c.bin": remoteFile("tree/sub/deeper/c.bin", 3000),
  };
  fs.mkdirSync(peer.file("tree/empty"));
  await showRemoteTop("tree");
  const into = fs.mkdtempSync(path.join(downloads, "tree-"));
  await saveTickedFolder("tree", into);
  await waitFor("the tree saved", async () => toastSays(`已保存 4 个项目到 ${into}`), SAVE_WAIT_MS);
  for (const [name, bytes] of Object.entries(files)) assert.ok(sameBytes(path.join(into, name), bytes), name);
  assert.ok(fs.statSync(path.join(into, "tree/empty")).isDirectory());
});

test("a ticked folder holding empty files saves completely, each empty file fetched once", async () => {
  const files = {
    "pkg/__init__.py": remoteFile("pkg/__init__.py", 0),
    "pkg/empty.txt": remoteFile("pkg/empty.txt", 0),
    "pkg/logs/empty.log": remoteFile("pkg/logs/empty.log", 0),
    "pkg/main.py": remoteFile("pkg/main.py", 4000),
  };
  await showRemoteTop("pkg");
  const into = fs.mkdtempSync(path.join(downloads, "pkg-"));
  const plansBefore = cloud.remote.plans.length;
  const relayedBefore = cloud.remote.relayDownloads.length;
  await saveTickedFolder("pkg", into);
  await waitFor("the folder saved", async () => toastSays(`已保存 4 个项目到 ${into}`), SAVE_WAIT_MS);
  for (const [name, bytes] of Object.entries(files)) assert.ok(sameBytes(path.join(into, name), bytes), name);
  assert.deepEqual(fs.readdirSync(path.join(into, "pkg")).filter((f) => f.endsWith(".palomir.part")), []);
  const planned = cloud.remote.plans.slice(plansBefore).filter((p) => p.fileSize !== undefined).map((p) => p.path).sort();
  assert.deepEqual(planned, ["pkg\\__init__.py", "pkg\\empty.txt", "pkg\\logs\\empty.log", "pkg\\main.py"]);
  assert.equal(cloud.remote.relayDownloads.length, relayedBefore, "a file came twice, over the LAN and the relay");
});

test("a save over an existing file replaces it, and the toast and the log name it", async () => {
  const bytes = remoteFile("over.bin", MiB + 3);
  await showRemoteTop("over.bin");
  const target = path.join(downloads, "over.bin");
  fs.writeFileSync(target, "the earlier file");
  await saveTile("over.bin", target, { confirmReplace: true });
  await waitFor("the replaced file", () => sameBytes(target, bytes), SAVE_WAIT_MS);
  await waitSaveEnded();
  assert.ok(await toastSays("已保存「over.bin」"), await pageText(".toast"));
  assert.deepEqual(fs.readdirSync(downloads).filter((f) => f.startsWith("over") || f.startsWith(".over")), ["over.bin"]);
  const logged = await app.execute("return [...document.querySelectorAll('.log-preview-item .log-text')].map((n) => n.textContent)");
  assert.ok(logged.includes("保存远程文件：peer-pc · over.bin"), logged.join(" | "));
});

test("the stop keeps the partial and the next save resumes it", async () => {
  lanReachable = false;
  cloud.remote.throttleRelayDownloads(4 * MiB);
  try {
    const bytes = remoteFile("stop32.bin", 32 * MiB);
    await showRemoteTop("stop32.bin");
    const target = path.join(downloads, "stop32.bin");
    const before = cloud.remote.relayDownloads.length;
    await saveTile("stop32.bin", target);
    await waitFor("some progress", async () => parseFloat(await pageText(".desktop-transfer-percent")) >= 10, SAVE_WAIT_MS);
    app.keepScreenshot("remote-save-overlay");
    await click(".desktop-transfer-cancel");
    await waitFor("the confirmation", async () => (await pageText(".confirm-modal-message"))?.startsWith("确定要取消保存吗？"));
    await click(".modal-ok");
    await waitSaveEnded();
    assert.ok(await toastSays("已取消保存，已保存部分将在下次继续"));
    const kept = fs.statSync(partialOf(target)).size;
    assert.ok(kept > 0 && kept < bytes.length, `partial of ${kept} bytes`);

    cloud.remote.throttleRelayDownloads(0);
    await saveTile("stop32.bin", target);
    await waitFor("the saved file", () => sameBytes(target, bytes), SAVE_WAIT_MS);
    await waitSaveEnded();
    const ranges = cloud.remote.relayDownloads.slice(before).map((d) => d.range);
    assert.equal(ranges.length, 2);
    assert.ok(Number(/^bytes=(\d+)-$/.exec(ranges[1])?.[1]) >= kept, ranges.join());
  } finally {
    cloud.remote.throttleRelayDownloads(0);
    lanReachable = true;
  }
});

// The window at each of these sizes, kept as `name`-WxH.
async function keepAtSizes(name, sizes) {
  for (const [width, height] of sizes) {
    await resize(width, height);
    app.keepScreenshot(`${name}-${width}x${height}`);
  }
  await resize(1120, 760);
}
const SMALLEST_AND_LARGE = [[980, 640], [1440, 900]];

test("a save whose partial file cannot be made keeps nothing and says no part was kept", async () => {
  remoteFile("refused.bin", MiB);
  await showRemoteTop("refused.bin");
  const target = path.join(downloads, "refused.bin");
  // A folder stands where the partial file would go, as a folder the user may not write refuses it.
  fs.mkdirSync(partialOf(target));
  try {
    await saveTile("refused.bin", target);
    const toast = await waitFor("the error toast", async () => (await pageHas(".toast.show.error")) && pageText(".toast.show"), SAVE_WAIT_MS);
    assert.equal(toast.trim(), "创建临时文件失败：Is a directory (os error 21)");
    await keepAtSizes("remote-save-refused-toast", SMALLEST_AND_LARGE);
    assert.ok(!fs.existsSync(target));
    assert.deepEqual(fs.readdirSync(partialOf(target)), []);
  } finally {
    fs.rmdirSync(partialOf(target));
  }
});

// The access log's newest entries as the log bar shows them, "action：detail".
const latestLogs = () => app.execute("return [...document.querySelectorAll('.log-preview-item .log-text')].map((n) => n.textContent)");
// The toast shows `whole`, or the same with `part` (a path) shortened in its middle.
function showsWithPart(shown, whole, part) {
  const [before, after] = whole.split(part);
  return shown === whole || (shown.startsWith(before) && shown.endsWith(after) && shown.includes("…"));
}

// A save into a folder on a small file system of its own: read-only, or too small for the
// file. Mounting takes the privilege CI runs with; without it the row is skipped, saying why.
for (const row of [
  { what: "a read-only folder", name: "ro-target.bin", options: "ro,size=1m", size: MiB,
    native: "创建临时文件失败：Read-only file system (os error 30)",
    told: (dir) => `文件夹「${dir}」所在的磁盘是只读的，请选择其它文件夹。` },
  { what: "a folder whose disk fills up", name: "full-target.bin", options: "size=1m", size: 3 * MiB,
    native: "写入临时文件失败：No space left on device (os error 28)；已保存部分已保留，下次可继续。",
    told: (dir) => `文件夹「${dir}」所在的磁盘已满，请清理出空间或选择其它文件夹。已保存部分已保留，下次可继续。` },
]) {
  test(`a save into ${row.what} is told in words the user can act on, naming the folder; the log keeps the native text`, async (t) => {
    const dir = path.join(downloads, `disk-${row.options.split(",")[0]}`);
    fs.mkdirSync(dir);
    try {
      execFileSync("mount", ["-t", "tmpfs", "-o", row.options, "tmpfs", dir], { stdio: "pipe" });
    } catch (failure) {
      fs.rmdirSync(dir);
      t.skip(`no tmpfs can be mounted here (${String(failure.stderr ?? failure.message).trim()})`);
      return;
    }
    try {
      remoteFile(row.name, row.size);
      await showRemoteTop(row.name);
      await saveTile(row.name, path.join(dir, row.name));
      const toast = await waitFor("the error toast", async () => (await pageHas(".toast.show.error")) && pageText(".toast.show"), SAVE_WAIT_MS);
      assert.ok(showsWithPart(toast.trim(), row.told(dir), dir), `the toast says: ${toast.trim()}`);
      const logged = await latestLogs();
      assert.ok(logged.includes(`保存远程文件失败：${row.name} · ${row.native}`), logged.join(" | "));
    } finally {
      execFileSync("umount", ["-l", dir]);
      fs.rmdirSync(dir);
    }
  });
}

test("a folder saved into a long path is told by a toast inside the window and above the tabs, the path shortened in its middle; the log keeps it whole", async () => {
  const into = path.join(downloads, "a-rather-long-folder-name-for-the-summer-holiday-pictures", "from-the-computer-at-home", "raw-originals-2024");
  fs.mkdirSync(into, { recursive: true });
  try {
    for (const [width, height] of SMALLEST_AND_LARGE) {
      const folder = `holiday-${width}`;
      remoteFile(`${folder}/a.jpg`, 1000);
      await showRemoteTop(folder);
      await resize(width, height);
      await saveTickedFolder(folder, into);
      const whole = `已保存 1 个项目到 ${into}`;
      const shown = await waitFor("the saved toast", async () => {
        const text = (await pageText(".toast.show"))?.trim();
        return text?.startsWith("已保存 1 个项目到 ") && text;
      }, SAVE_WAIT_MS);
      const place = await app.execute(`
        const toast = document.querySelector('.toast.show').getBoundingClientRect();
        const tabs = document.querySelector('.workspace-tabs').getBoundingClientRect();
        return { inWindow: toast.top >= 0 && toast.left >= 0 && toast.right <= innerWidth, aboveTabs: toast.bottom <= tabs.top };`);
      app.keepScreenshot(`remote-save-long-path-toast-${width}x${height}`);
      assert.deepEqual(place, { inWindow: true, aboveTabs: true }, `at ${width} × ${height}`);
      assert.ok(showsWithPart(shown, whole, into) && shown.endsWith("raw-originals-2024"), shown);
      if (width === 980) assert.ok(shown.includes("…"), `at 980 × 640 the whole path shows: ${shown}`);
      const logged = await latestLogs();
      assert.ok(logged.includes(`保存远程文件：peer-pc · ${folder} → ${into}`), logged.join(" | "));
    }
  } finally {
    await resize(1120, 760);
  }
});

// Starts sending a local file into the folder shown through "传送文件" and the file dialog.
async function startUpload(local) {
  const open = () => clickButton(".remote-box .inline-actions button", "传送文件");
  await open();
  await answerDialog("选择要上传到远程电脑的文件", local, open);
}

async function uploadThroughPage(local) {
  await startUpload(local);
  await waitFor("the upload ended", async () => toastSays(`已上传「${path.basename(local)}」`), SAVE_WAIT_MS);
}

test("an upload by LAN ticket lands byte for byte in the other computer's folder", async () => {
  await showRemoteTop("tree");
  const local = path.join(downloads, "up-lan.bin");
  const bytes = crypto.randomBytes(6 * MiB + 5);
  fs.writeFileSync(local, bytes);
  await uploadThroughPage(local);
  await waitFor("the file at the peer", () => sameBytes(peer.file("up-lan.bin"), bytes), 20000);
  const [reservation] = reservationsOf("upload");
  assert.deepEqual([reservation.state, reservation.eventId], ["completed", `desktop-upload:${reservation.transferId}`]);
});

test("an upload whose LAN send fails goes through the relay with the same transferId", async () => {
  lanReachable = false;
  try {
    const local = path.join(downloads, "up-relay.bin");
    const bytes = crypto.randomBytes(3 * MiB + 1);
    fs.writeFileSync(local, bytes);
    await uploadThroughPage(local);
    const lanTicket = cloud.remote.uploadTickets.at(-1);
    const relayTicket = cloud.remote.relayTickets.at(-1);
    assert.equal(relayTicket.transferId, lanTicket.transferId);
    assert.ok(cloud.relay.sink(lanTicket.transferId).bytes.equals(bytes), "the relay sink holds other bytes");
    assert.equal(reservationsOf("upload").at(-1).state, "released");
  } finally {
    lanReachable = true;
  }
});

test("the upload under way is told by a toast without a tick or an error mark", async () => {
  lanReachable = false;
  cloud.relay.throttleUploads(2 * MiB);
  try {
    const local = path.join(downloads, "up-told.bin");
    fs.writeFileSync(local, crypto.randomBytes(12 * MiB));
    await startUpload(local);
    await waitFor("the upload's toast", () => pageHas(".toast.show.info"), SAVE_WAIT_MS);
    assert.equal((await pageText(".toast.show")).trim(), "正在上传「up-told.bin」…");
    assert.equal(await pageHas(".toast.show .success-icon, .toast.show .error-icon"), false);
    await keepAtSizes("remote-upload-toast", SMALLEST_AND_LARGE);
    await waitFor("the upload ended", async () => toastSays("已上传「up-told.bin」"), SAVE_WAIT_MS);
  } finally {
    cloud.relay.throttleUploads(0);
    lanReachable = true;
  }
});

test("a slow upload shows itself in the overlay: its title and name, and bytes and percent that move", async () => {
  lanReachable = false;
  // 40 MiB at 4 MiB/s: about ten seconds in the overlay.
  cloud.relay.throttleUploads(4 * MiB);
  try {
    const local = path.join(downloads, "up-slow.bin");
    const bytes = crypto.randomBytes(40 * MiB);
    fs.writeFileSync(local, bytes);
    await startUpload(local);
    const overlay = () => app.execute(`const text = (s) => document.querySelector('.desktop-transfer-mask ' + s)?.textContent.trim();
      return ['.desktop-transfer-title', '.desktop-transfer-name', '.desktop-transfer-bytes', '.desktop-transfer-percent'].map(text)`);
    const readings = [];
    await waitFor("the upload a quarter done", async () => {
      const now = await overlay();
      if (now[0]) readings.push(now);
      return parseFloat(now[3]) >= 25;
    }, SAVE_WAIT_MS);
    assert.ok(readings.every(([title, name]) => title === "正在上传文件" && name === "up-slow.bin"), JSON.stringify(readings));
    assert.ok(readings.every(([, , sent]) => sent.endsWith(" / 40.0 MB")), JSON.stringify(readings));
    const moving = new Set(readings.map(([, , sent, percent]) => `${sent} ${percent}`));
    assert.ok(moving.size >= 3, JSON.stringify(readings));
    await keepScreenshotsAtSizes("remote-upload-overlay");
    assert.equal((await overlay())[0], "正在上传文件");
    await waitFor("the upload ended", async () => toastSays("已上传「up-slow.bin」"), SAVE_WAIT_MS);
    assert.ok(cloud.relay.sink(cloud.remote.uploadTickets.at(-1).transferId).bytes.equals(bytes), "the relay sink holds other bytes");
  } finally {
    cloud.relay.throttleUploads(0);
    lanReachable = true;
  }
});

const questionShown = () => pageHas(".confirm-modal-mask.show");
const loggedTexts = () => app.execute("return [...document.querySelectorAll('.log-preview-item .log-text')].map((n) => n.textContent)");

// Clicks the overlay's stop and waits for its question; answers the question's text.
async function askToStop() {
  await click(".desktop-transfer-cancel");
  await waitFor("the stop question", questionShown, 10000);
  return pageText(".confirm-modal-message");
}

test("an upload that finishes while its stop question is open closes the question and is logged as sent, never as cancelled", async () => {
  lanReachable = false;
  // 32 MiB at 4 MiB/s through the relay: time to ask and to size the window, and the upload
  // ends under the question.
  cloud.relay.throttleUploads(4 * MiB);
  try {
    const local = path.join(downloads, "up-under-question.bin");
    const bytes = crypto.randomBytes(32 * MiB);
    fs.writeFileSync(local, bytes);
    await startUpload(local);
    await waitFor("the upload under way", async () => (await pageText(".desktop-transfer-title"))?.includes("正在上传文件"), SAVE_WAIT_MS);
    assert.equal(await askToStop(), "确定要取消上传吗？当前传输会立即停止，再次上传时将从头开始。");
    // The smallest window first, so that its screenshot catches the toast of the end.
    await resize(980, 640);
    app.keepScreenshot("upload-stop-question-980x640");
    await waitFor("the upload ended", async () => toastSays("已上传「up-under-question.bin」"), SAVE_WAIT_MS);
    assert.equal(await questionShown(), false, "the question about the finished upload is still open");
    assert.equal(await pageHas(".desktop-transfer-mask"), false, "the overlay of the finished upload is still shown");
    app.keepScreenshot("upload-ended-under-question-980x640");
    await resize(1440, 900);
    app.keepScreenshot("upload-ended-under-question-1440x900");
    await resize(1120, 760);
    const logged = await loggedTexts();
    assert.ok(logged.some((line) => line.startsWith("传送到远程电脑：peer-pc · up-under-question.bin")), logged.join(" | "));
    assert.deepEqual(logged.filter((line) => line.includes("已取消传送文件")), [], "a finished upload is logged as cancelled");
    // A click where the confirm button was stops nothing and reports nothing. Were the
    // question still to take it, the stop would stay pending: the next upload's overlay would
    // offer no stop of its own, only 正在停止….
    const sent = cloud.remote.uploadTickets.at(-1);
    await click(".confirm-modal-mask .modal-ok");
    const next = path.join(downloads, "up-after-late-click.bin");
    fs.writeFileSync(next, crypto.randomBytes(8 * MiB));
    await startUpload(next);
    await waitFor("the next upload in the overlay", async () => (await pageText(".desktop-transfer-name")) === "up-after-late-click.bin", SAVE_WAIT_MS);
    const stopButton = await app.execute("const b = document.querySelector('.desktop-transfer-cancel'); return [b.textContent.trim(), b.disabled]");
    assert.deepEqual(stopButton, ["取消上传", false], "the late click left a stop pending");
    await waitFor("the next upload ended", async () => toastSays("已上传「up-after-late-click.bin」"), SAVE_WAIT_MS);
    assert.ok((await loggedTexts()).every((line) => !line.includes("已取消传送文件")), "the late click was logged as a stop");
    assert.ok(cloud.relay.sink(sent.transferId).bytes.equals(bytes), "the relay sink holds other bytes");
  } finally {
    cloud.relay.throttleUploads(0);
    lanReachable = true;
  }
});

test("a stopped LAN upload sent again starts over, as its question said, and the stopped one's partial leaves the other computer", async () => {
  await showRemoteTop("tree");
  const local = path.join(downloads, "up-stopped.bin");
  const bytes = crypto.randomBytes(64 * MiB);
  fs.writeFileSync(local, bytes);
  const partials = () => fs.readdirSync(peer.root).filter((name) => name.startsWith(".up-stopped.bin.") && name.endsWith(".palomir.part"));
  pauseAfterUploadTicket = true;
  try {
    await startUpload(local);
    await waitFor("the upload under way", async () => (await pageText(".desktop-transfer-title"))?.includes("正在上传文件"), SAVE_WAIT_MS);
    assert.equal(await askToStop(), "确定要取消上传吗？当前传输会立即停止，再次上传时将从头开始。");
    await click(".modal-ok");
    // The other computer takes no byte while it is paused: the stop ends the upload all the same.
    // (The log keeps what the toast shows for a moment only, which a loaded machine can poll past.)
    await waitFor("the upload stopped", async () => (await loggedTexts()).some((line) => line.includes("已取消传送文件")), SAVE_WAIT_MS);
  } finally {
    pauseAfterUploadTicket = false;
    peer.kill("SIGCONT");
  }
  await waitSaveEnded();
  // Resumed, the other computer reads what the stopped connection left in its socket.
  const stopped = await waitFor("the stopped upload's partial at the peer", () => partials()[0], 10000);
  await waitFor("the peer done with the stopped connection", () => {
    const size = fs.statSync(path.join(peer.root, stopped)).size;
    return size > 0 && size < bytes.length && !peer.holds(path.join(peer.root, stopped));
  }, 10000);
  // The stop happened a while ago: a partial written within the last minute may still have a writer.
  const aWhileAgo = new Date(Date.now() - 2 * 60 * 1000);
  fs.utimesSync(path.join(peer.root, stopped), aWhileAgo, aWhileAgo);

  await uploadThroughPage(local);
  await waitFor("the file at the peer", () => sameBytes(peer.file("up-stopped.bin"), bytes), 20000);
  assert.equal(uploadOffsets.at(-1), 0, "the upload sent again did not start over");
  assert.deepEqual(partials(), [], "the stopped upload's partial stays hidden on the other computer");
});
