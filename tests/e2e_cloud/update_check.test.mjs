// The silent update check in the real program against a manifest endpoint that takes the
// request and never answers: the home page is the user's while the check waits (a tab can be
// chosen, a folder is listed for a phone), the check gives up at its limit without a word, and
// the check from the version label shows its overlay and its error toast.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { DEVICE_ID, seedSignedIn } from "./signed_in.mjs";
import { MANIFEST_PATH, isManifestRequest, programPage } from "./program_page.mjs";

// How long the program gives the manifest (its named limit), and the part of it that the
// cloud may not see: the connection and the request head come before the cloud logs it.
const MANIFEST_LIMIT_MS = 15000;
const LOGGING_SLACK_MS = 1000;
const USABLE_AFTER_OPEN_MS = 3000;

let app;
let cloud;
let folder;

const { pageHas, pageText } = programPage(() => app);

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  cloud.faults.neverAnswer("GET", MANIFEST_PATH);
  app = new Program();
  folder = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "shared-")));
  fs.writeFileSync(path.join(folder, "清单.txt"), "hello");
  seedSignedIn(app.configHome, [{ id: folder, name: "共享", path: folder }]);
  await app.start();
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

test("3 s after the home page opens it is usable while the manifest goes unanswered", async () => {
  await waitFor("the home page", () => pageHas(".workspace-tab.tab-remote"), 30000);
  const openedAt = Date.now();
  await cloud.waitFor(isManifestRequest, 30000);
  await sleep(Math.max(0, openedAt + USABLE_AFTER_OPEN_MS - Date.now()));
  assert.equal(await pageHas(".update-mask"), false, "an overlay covers the window");
  assert.equal(await pageHas(".toast.show"), false);
  assert.equal(await pageText(".brand-version"), "v1.1.19");

  await app.clickElement(".workspace-tab.tab-remote");
  await waitFor("the remote tab", () => pageHas(".remote-box"), 10000);
  await app.clickElement(".workspace-tab.tab-local");
  await waitFor("the local tab", async () => !(await pageHas(".remote-box")), 10000);

  await waitFor("the desktop online at the cloud", () => cloud.desktop.isOnline(DEVICE_ID), 20000);
  const listing = await cloud.desktop.request({ type: "fs.list.request", rootId: folder, path: "" });
  assert.deepEqual(listing.entries?.map((e) => e.name), ["清单.txt"], JSON.stringify(listing));
  assert.ok(!cloud.log.some((e) => e.kind === "abandoned"), "the check was still waiting");
  app.keepScreenshot("update-check-unanswered");
});

test("the silent check gives up at its limit and says nothing", async () => {
  const asked = cloud.log.find(isManifestRequest);
  const abandoned = await cloud.waitFor((e) => e.kind === "abandoned" && e.path === MANIFEST_PATH, 60000);
  assert.ok(abandoned.at - asked.at >= MANIFEST_LIMIT_MS - LOGGING_SLACK_MS, `given up after ${abandoned.at - asked.at} ms`);
  await sleep(1000);
  assert.equal(await pageHas(".toast.show"), false, "the silent check showed a toast");
  assert.equal(await pageHas(".update-mask"), false);
});

test("the check from the version label shows its overlay and then its error toast", async () => {
  const before = cloud.log.filter(isManifestRequest).length;
  await app.clickElement(".brand-version");
  await waitFor("the checking overlay", async () => (await pageText(".update-stage")) === "正在检查更新…", 10000);
  await waitFor("the manifest asked again", () => cloud.log.filter(isManifestRequest).length > before, 10000);
  const toast = await waitFor("the error toast", async () => (await pageHas(".toast.show.error")) && pageText(".toast.show"), 60000);
  assert.equal(toast, "检查更新失败：拉取更新清单失败");
  assert.equal(await pageHas(".update-mask"), false);
});
