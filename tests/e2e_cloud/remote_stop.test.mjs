// A stop of a save or an upload to another computer, in the real window, at whatever step the
// transfer is: between the files of a folder, while its plan or ticket waits on the cloud, while
// its source stalls. What came before the stop stays, nothing more comes, the page says so.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { waitFor } from "../e2e/harness.mjs";
import { MiB, PEER_ID, SAVE_WAIT_MS, partialOf, remotePage, startRemoteWorld, writeRemoteFile } from "./remote_world.mjs";

// How soon after the confirm a stop must have taken the transfer off the page while nothing it
// waits for comes: well within every wait below, which last ten seconds or more.
const STOP_WITHIN_MS = 2000;
const planPath = `/api/palomir/devices/${encodeURIComponent(PEER_ID)}/lan-transfer-plan`;
const ticketPath = `/api/palomir/devices/${encodeURIComponent(PEER_ID)}/lan-upload-ticket`;
const sizeOf = (file) => (fs.existsSync(file) ? fs.statSync(file).size : 0);
const loadAverage = () => fs.readFileSync("/proc/loadavg", "utf8").trim();

let world;
let page;
const transferShown = () => page.pageHas(".desktop-transfer-mask");

before(async () => {
  world = await startRemoteWorld();
  page = remotePage(world);
});
after(async () => {
  await world?.stop();
});

// Confirms the stop question on screen and answers how many ms the transfer then took to
// leave the page, or null when it was still shown after `limitMs`.
async function confirmStop(limitMs) {
  const confirmed = Date.now();
  await page.click(".modal-ok");
  const ended = await page.succeeds(waitFor("the transfer off the page", async () => !(await transferShown()), limitMs));
  return ended ? Date.now() - confirmed : null;
}

// The window at each size as `name`-WxH, and back at its opening size.
async function keepAtBothSizes(name) {
  for (const [width, height] of [[980, 640], [1440, 900]]) {
    await page.resize(width, height);
    world.app.keepScreenshot(`${name}-${width}x${height}`);
  }
  await page.resize(1120, 760);
}

test("a folder save stopped mid-way saves at most the file under way after the confirm, logs what it saved and says it stopped", async () => {
  const total = 60;
  for (let i = 0; i < total; i++) writeRemoteFile(world, `many/f${String(i).padStart(3, "0")}.bin`, crypto.randomBytes(256 * 1024));
  await page.showRemoteTop("many");
  const into = fs.mkdtempSync(path.join(world.downloads, "many-"));
  const landed = () => (fs.existsSync(path.join(into, "many")) ? fs.readdirSync(path.join(into, "many")).filter((n) => !n.startsWith(".")).length : 0);
  // The other computer answers each plan late: most of the save passes between its native steps.
  world.cloud.remote.slowDown("plan", 300);
  try {
    await page.saveTickedFolder("many", into);
    await waitFor("some files saved", () => landed() >= 5, SAVE_WAIT_MS);
    assert.match(await page.askToStop(), /^确定要取消保存吗？/);
    await keepAtBothSizes("folder-save-stop-question");
    await page.resize(980, 640);
    const atConfirm = landed();
    const tookMs = await confirmStop(SAVE_WAIT_MS);
    const afterStop = landed();
    const told = await page.toastLook();
    world.app.keepScreenshot("folder-save-stopped-980x640");
    await page.resize(1440, 900);
    world.app.keepScreenshot("folder-save-stopped-1440x900");
    await page.resize(1120, 760);
    console.log(`folder save stopped: ${afterStop - atConfirm} files landed after the confirm, ${atConfirm} before it (load ${loadAverage()})`);
    assert.ok(afterStop - atConfirm <= 1, `${afterStop - atConfirm} files landed after the confirm (${atConfirm} before it, ${total} in the folder)`);
    assert.ok(tookMs !== null && tookMs < STOP_WITHIN_MS, `the save left the page ${tookMs} ms after the confirm`);
    assert.match(told.text, /^已取消保存(，已保存部分将在下次继续)?$/);
    assert.deepEqual(told.marks, [], `the stop's toast shows the marks ${told.marks}`);
    const logged = await page.loggedTexts();
    assert.ok(logged.includes(`已取消保存远程文件：${into} · 已保存 ${afterStop} 个项目`), logged.join(" | "));
    assert.ok(!logged.some((line) => line.startsWith("保存远程文件：peer-pc · many")), logged.join(" | "));
    await waitFor("the plans' reservations settled", () => page.reservationsOf("download").every((r) => r.state !== "open"), 20000);
  } finally {
    world.cloud.remote.slowDown("plan", 0);
  }
});

test("a save stopped while its plan waits ends at once, and nothing lands when the plan comes", async () => {
  writeRemoteFile(world, "held-plan.bin", crypto.randomBytes(16 * MiB));
  await page.showRemoteTop("held-plan.bin");
  const target = path.join(world.downloads, "held-plan.bin");
  const plansBefore = world.cloud.requests("POST", planPath).length;
  world.cloud.remote.hold("plan");
  let tookMs;
  try {
    await page.saveTile("held-plan.bin", target);
    await waitFor("the plan asked for", () => world.cloud.requests("POST", planPath).length > plansBefore, SAVE_WAIT_MS);
    await page.askToStop();
    tookMs = await confirmStop(STOP_WITHIN_MS);
  } finally {
    world.cloud.remote.release("plan");
  }
  await waitFor("the save ended", async () => !(await transferShown()), SAVE_WAIT_MS);
  const planned = await waitFor("the plan's reservation settled", () => {
    const last = page.reservationsOf("download").at(-1);
    return last?.state !== "open" && last;
  }, 20000);
  const landedBytes = sizeOf(target) + sizeOf(partialOf(target));
  console.log(`save stopped while its plan waited: ${landedBytes} bytes landed, ${tookMs} ms to leave the page (load ${loadAverage()})`);
  assert.equal(landedBytes, 0, `${landedBytes} bytes landed after the stop`);
  assert.equal(planned.state, "released");
  assert.ok(tookMs !== null, `the save was still shown ${STOP_WITHIN_MS} ms after the confirm, its plan unanswered`);
  assert.ok((await page.loggedTexts()).includes("已取消保存远程文件：held-plan.bin"));
});

test("an upload stopped while its ticket waits ends at once, and nothing arrives when the ticket comes", async () => {
  await page.showRemoteTop("pictures");
  const local = path.join(world.downloads, "up-held-ticket.bin");
  fs.writeFileSync(local, crypto.randomBytes(16 * MiB));
  const { peer } = world;
  const ticketsBefore = world.cloud.requests("GET", ticketPath).length;
  const arrived = () => sizeOf(peer.file("up-held-ticket.bin")) +
    fs.readdirSync(peer.root).filter((n) => n.startsWith(".up-held-ticket.bin.")).reduce((sum, n) => sum + sizeOf(path.join(peer.root, n)), 0);
  world.cloud.remote.hold("lanUploadTicket");
  let tookMs;
  let told;
  try {
    await page.startUpload(local);
    await waitFor("the ticket asked for", () => world.cloud.requests("GET", ticketPath).length > ticketsBefore, SAVE_WAIT_MS);
    await page.askToStop();
    tookMs = await confirmStop(STOP_WITHIN_MS);
    told = await page.toastLook();
  } finally {
    world.cloud.remote.release("lanUploadTicket");
  }
  await waitFor("the upload ended", async () => !(await transferShown()), SAVE_WAIT_MS);
  const ticket = await waitFor("the ticket's reservation settled", () => {
    const last = page.reservationsOf("upload").at(-1);
    return last?.state !== "open" && last;
  }, 20000);
  console.log(`upload stopped while its ticket waited: ${arrived()} bytes arrived, ${tookMs} ms to leave the page (load ${loadAverage()})`);
  assert.equal(arrived(), 0, `${arrived()} bytes arrived after the stop`);
  assert.equal(ticket.state, "released");
  assert.ok(tookMs !== null, `the upload was still shown ${STOP_WITHIN_MS} ms after the confirm, its ticket unanswered`);
  assert.ok((await page.loggedTexts()).includes("已取消传送文件：up-held-ticket.bin"));
  assert.deepEqual(told, { text: "已取消传送文件", marks: [] });
});

test("a save whose source stalls stops soon after the confirm, keeping what came before the stall", async () => {
  const STALL_MS = 10000;
  world.lanReachable = false;
  try {
    const bytes = writeRemoteFile(world, "stalled.bin", crypto.randomBytes(16 * MiB));
    await page.showRemoteTop("stalled.bin");
    const target = path.join(world.downloads, "stalled.bin");
    const stallsBefore = world.cloud.remote.relayStalls.length;
    world.cloud.remote.stallNextRelayDownload(4 * MiB, STALL_MS);
    await page.saveTile("stalled.bin", target);
    await waitFor("the source stalled", () => world.cloud.remote.relayStalls.length > stallsBefore, SAVE_WAIT_MS);
    await page.askToStop();
    const tookMs = await confirmStop(STALL_MS);
    assert.ok(tookMs !== null && tookMs < STOP_WITHIN_MS, `the save left the page ${tookMs ?? "more than " + STALL_MS} ms after the confirm, during a ${STALL_MS} ms stall`);
    console.log(`save stopped during a stall: ${tookMs} ms from the confirm (load ${loadAverage()})`);
    const kept = fs.readFileSync(partialOf(target));
    assert.ok(kept.length <= 4 * MiB && kept.equals(bytes.subarray(0, kept.length)), `partial of ${kept.length} bytes`);
    assert.ok(!fs.existsSync(target));
    assert.match((await page.toastLook()).text, /^已取消保存/);
  } finally {
    world.lanReachable = true;
  }
});
