// The home page in the real program against the test cloud: signed in with two shared
// folders, it shows its three tabs, a phone's bind request is allowed with one folder
// through the window, and screenshots of the page at the three window sizes are kept.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { DEVICE_ID, seedSignedIn } from "./signed_in.mjs";
import { programPage } from "./program_page.mjs";

const SIZES = [[1120, 760], [1000, 760], [1120, 650]];

let app;
let cloud;
let folders;

const { texts, resize } = programPage(() => app);
const count = async (selector) => (await texts(selector)).length;
const click = (selector, index = 0) => app.execute("document.querySelectorAll(arguments[0])[arguments[1]].click()", [selector, index]);

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  app = new Program();
  const base = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "shared-")));
  folders = ["照片", "文档"].map((name) => {
    const folder = path.join(base, name);
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, "说明.txt"), "你好");
    return { id: folder, name, path: folder };
  });
  seedSignedIn(app.configHome, folders);
  cloud.visitors.seedVisitors([{ deviceId: "phone:3a9f51", deviceName: "小王的 iPhone", online: true, rootIds: [] }]);
  await app.start();
  await waitFor("the desktop online at the cloud", () => cloud.desktop.isOnline(DEVICE_ID), 20000);
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

test("signed in, the home page shows its three tabs and the visitor the cloud reports", async () => {
  assert.deepEqual(await texts(".workspace-tab"), ["消息", "本机共享目录", "远程共享目录"]);
  await waitFor("the visitor listed", async () => (await texts(".visitor-name")).includes("小王的 iPhone"), 10000);
  assert.deepEqual(await texts(".root-name"), ["照片", "文档"]);
});

test("a phone's bind request is allowed with one folder through the window", async () => {
  const { requestId } = cloud.visitors.pushBindRequest({ clientId: "phone:5d20c7", clientName: "妈妈的手机" });
  await waitFor("the request card", async () => (await count(".pending-card")) === 1, 10000);
  await click(".pending-allow");
  await waitFor("the folder picker", async () => (await count(".allow-bind-dialog .picker-item input")) === 2, 10000);
  await click(".allow-bind-dialog .picker-item input", 1);
  await waitFor("one folder ticked", async () => (await texts(".picker-count"))[0] === "已选 1 / 2", 10000);
  await click(".allow-bind-confirm");
  const response = await waitFor("the answer at the cloud", () => cloud.visitors.responses[0], 10000);
  assert.deepEqual(response, { type: "bind.response", requestId, clientId: "phone:5d20c7", accepted: true, rootIds: [folders[0].id] });
  await waitFor("the new visitor listed", async () => (await texts(".visitor-name")).includes("妈妈的手机"), 10000);
});

test("screenshots of the home page at the three window sizes, with a card, visitors and the log drawer", async () => {
  cloud.visitors.pushBindRequest({ clientId: "desktop:77c2e0", clientName: "办公室主机", clientType: "desktop" });
  await waitFor("the request card", async () => (await count(".pending-card")) === 1, 10000);
  if ((await count(".log-drawer")) === 0) await click(".log-toggle");
  await waitFor("the last toast gone", async () => (await count(".toast.show")) === 0, 10000);
  for (const [width, height] of SIZES) {
    await resize(width, height);
    const file = app.keepScreenshot(`home-${width}x${height}`);
    assert.ok(fs.statSync(file).size > 10000);
  }
});
