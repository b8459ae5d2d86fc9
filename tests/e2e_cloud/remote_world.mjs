// Another computer for end-to-end tests of saves and uploads: the real program, signed in,
// shows a computer that the test cloud lists, whose LAN side is a second instance of this
// program's LAN server (lan_peer.mjs) on 127.0.0.1, and whose relay serves and takes the same
// bytes. Saves and uploads go through the page and the native file dialogs, as a user makes
// them.
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Program, freePort, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { DEVICE_ID, seedSignedIn } from "./signed_in.mjs";
import { LanPeer } from "./lan_peer.mjs";
import { programPage } from "./program_page.mjs";

export const PEER_ID = "desktop:1700000000987654321";
export const MiB = 1024 * 1024;
export const SAVE_WAIT_MS = 60000;
// On a loaded machine the keys may outrun the dialog: each try waits longer between them.
const DIALOG_TRIES = 3;

// Starts the cloud, the other computer and the program, and opens the remote tab on the
// other computer's folder. `world.lanReachable` = false hands out LAN endpoints on a closed
// port, so that saves and uploads go by the relay.
export async function startRemoteWorld() {
  const world = { lanReachable: true };
  const cloud = (world.cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) }));
  const peer = (world.peer = await LanPeer.start());
  const closedPort = await freePort();
  let tokens = 0;
  const unreachable = () => `http://127.0.0.1:${closedPort}/lan-transfer/closed-${++tokens}`;
  cloud.remote.addComputer({
    device: { id: PEER_ID, name: "peer-pc", platform: "linux", status: "online", authorizationStatus: "authorized", canHostFiles: true, lanHost: await peer.call("get_lan_host") },
    roots: [{ id: peer.rootId, name: "share", pathHint: peer.root }],
    listings: (rootId, relativePath) => (rootId === peer.rootId ? peer.listing(relativePath) : undefined),
    readFile: (rootId, relativePath) => fs.promises.readFile(peer.file(relativePath)),
    lan: {
      async plan({ path: relativePath, fileSize }) {
        if (!world.lanReachable) return unreachable();
        const { url } = await peer.register({ token: `e2e-world-download-${++tokens}`, direction: "download", relativePath, fileName: relativePath.split("\\").at(-1), totalSize: fileSize ?? 0 });
        return url;
      },
      async uploadTicket({ path: relativePath, fileName, fileSize, transferId }) {
        if (!world.lanReachable) return { directUrl: unreachable(), offset: 0 };
        const ticket = await peer.register({ token: `e2e-world-upload-${++tokens}`, direction: "upload", relativePath, fileName, transferId, totalSize: fileSize });
        return { directUrl: ticket.url, offset: ticket.offset };
      },
    },
  });
  fs.mkdirSync(peer.file("pictures"));
  fs.copyFileSync(new URL("../../config/icons/32x32.png", import.meta.url), peer.file("pictures/small.png"));
  const app = (world.app = new Program());
  seedSignedIn(app.configHome);
  world.downloads = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "downloads-")));
  await app.start();
  const page = remotePage(world);
  await waitFor("the desktop online at the cloud", () => cloud.desktop.isOnline(DEVICE_ID), 20000);
  await waitFor("the home page", () => page.pageHas(".workspace-tab.tab-remote"), 30000);
  await page.click(".workspace-tab.tab-remote");
  await waitFor("the remote computer's folder", async () => (await page.tileNames()).includes("pictures"), 30000);
  world.stop = async () => {
    await app.stop();
    peer.stop();
    await cloud.close();
  };
  return world;
}

// What a user does on the remote tab, and what the test reads there.
export function remotePage(world) {
  const app = () => world.app;
  const page = programPage(app);
  const tileNames = () => app().execute("return [...document.querySelectorAll('.remote-box .file-card .file-name')].map((n) => n.textContent)");
  const tileAction = (name, selector) => app().execute(
    `[...document.querySelectorAll('.remote-box .file-card')].find((c) => c.querySelector('.file-name').textContent === arguments[0])
       .querySelector(arguments[1]).click()`, [name, selector]);
  const dialogOpen = (id) => app().windows().some((w) => w.id === id && w.viewable);
  const succeeds = (promise) => promise.then(() => true, () => false);

  // Answers the native dialog titled `title` with `typed`: a save dialog's name field is
  // emptied first; the open dialogs take "/" as the start of a location. A dialog still open
  // after Return did not take it: it is cancelled and `reopen` asks again.
  async function answerDialog(title, typed, reopen, { saveName } = {}) {
    for (let attempt = 1; attempt <= DIALOG_TRIES; attempt++) {
      const dialog = await waitFor(`the dialog ${title}`, () => app().windows().find((w) => w.name === title && w.viewable), 15000);
      await sleep(400 * attempt);
      if (saveName) {
        app().pressKey(dialog.id, "End");
        for (let i = 0; i < saveName.length + 2; i++) app().pressKey(dialog.id, "BackSpace");
        app().typeText(dialog.id, typed);
      } else {
        app().typeText(dialog.id, "/");
        await sleep(800 * attempt);
        app().typeText(dialog.id, typed.slice(1));
        for (let i = 0; i < 3; i++) {
          await sleep(500 * attempt);
          app().pressKey(dialog.id, "Delete");
        }
      }
      await sleep(300 * attempt);
      app().pressKey(dialog.id, "Return");
      if (await succeeds(waitFor("the dialog closed", () => !dialogOpen(dialog.id), 10000))) return;
      app().pressKey(dialog.id, "Escape");
      await waitFor("the dialog cancelled", () => !dialogOpen(dialog.id), 10000);
      await reopen();
    }
    throw new Error(`the dialog ${title} did not take ${typed}`);
  }

  return {
    ...page,
    tileNames,
    succeeds,
    // Lists the remote folder's top level again and waits for `names` among its tiles.
    async showRemoteTop(...names) {
      await app().execute(`[...document.querySelectorAll('.remote-box .crumb')][0]?.click();
        [...document.querySelectorAll('.remote-box .mini-btn')].find((b) => b.textContent.includes('刷新')).click()`);
      await waitFor(`the tiles ${names}`, async () => {
        const shown = await tileNames();
        return names.every((name) => shown.includes(name));
      }, 20000);
    },
    // Saves one remote file through its tile and the save dialog into `target`.
    async saveTile(name, target) {
      const open = () => tileAction(name, ".file-open");
      await open();
      await answerDialog("保存远程文件", target, open, { saveName: name });
    },
    // Saves one remote folder, ticked on its tile, through 保存到本地 and the folder dialog into `into`.
    async saveTickedFolder(name, into) {
      await tileAction(name, ".file-select input");
      await waitFor("the save button", async () => (await page.pageText(".remote-save-button")) === "保存到本地 (1)");
      await page.click(".remote-save-button");
      await answerDialog("选择保存位置", into, () => page.click(".remote-save-button"));
    },
    // Starts sending a local file into the folder shown through "传送文件" and the file dialog.
    async startUpload(local) {
      const open = () => app().execute(
        "[...document.querySelectorAll('.remote-box .inline-actions button')].find((b) => b.textContent.includes('传送文件')).click()");
      await open();
      await answerDialog("选择要上传到远程电脑的文件", local, open);
    },
    // Clicks the overlay's stop and waits for its question; answers the question's text.
    async askToStop() {
      await page.click(".desktop-transfer-cancel");
      await waitFor("the stop question", () => page.pageHas(".confirm-modal-mask.show"), 10000);
      return page.pageText(".confirm-modal-message");
    },
    loggedTexts: () => app().execute("return [...document.querySelectorAll('.log-preview-item .log-text')].map((n) => n.textContent)"),
    // The toast shown now: its text and the marks beside it (the success tick, the error's mark).
    toastLook: () => app().execute(`const t = document.querySelector('.toast.show');
      return { text: t?.textContent.trim() ?? '', marks: [...(t?.querySelectorAll('.success-icon, .error-icon') ?? [])].map((m) => m.getAttribute('class')) }`),
    reservationsOf: (kind) => [...world.cloud.remote.reservations.values()].filter((r) => r.kind === kind),
  };
}

// A file of `bytes` at `relativePath` in the other computer's shared folder.
export function writeRemoteFile(world, relativePath, bytes) {
  fs.mkdirSync(path.dirname(world.peer.file(relativePath)), { recursive: true });
  fs.writeFileSync(world.peer.file(relativePath), bytes);
  return bytes;
}

export const partialOf = (target) => path.join(path.dirname(target), `.${path.basename(target)}.palomir.part`);
