// The self-update in the real program against the test cloud's releases, signed with this
// build's test key: "nothing new" said with 204 shows nothing, an offer published while the
// program runs at its smallest size is found from the page, a tampered package never reaches
// the password dialog, a user without the password puts the update off with "稍后再说" (a mark
// in the header then offers it at every window size), a good one is downloaded with progress
// and verified, the password goes to sudo on standard input only (a recording stand-in first
// on PATH), and the restart runs the installed program that the stand-in put in place of the
// running one.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Program, openFileLimits, program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { readKey } from "../cloud/minisign.js";
import { seedSignedIn } from "./signed_in.mjs";
import { isManifestRequest, programPage } from "./program_page.mjs";

const INSTALLED = process.env.PALOMIR_E2E_INSTALLED_PROGRAM;
const RIGHT_PASSWORD = "right horse battery";
const WRONG_PASSWORD = "wrong-password";
const PACKAGE = { version: "1.2.0", fileName: "palomir_1.2.0_amd64.deb", bytes: crypto.randomBytes(3 * 1024 * 1024) };
// The program is started below its hard open-file limit (where the hard one allows): it raises
// its own, and sudo and the restarted program get the soft one it was started with.
const { hard: HARD_FILES } = openFileLimits(process.pid);
const STARTED_FILES = HARD_FILES > 512 ? { soft: 512, hard: HARD_FILES } : undefined;

let app;
let cloud;
let sudoRecords;
let restartMarker;

// A stand-in for sudo: records its arguments, standard input and soft open-file limit; with the
// right password it does what dpkg does to the running program's file (removes it and writes the
// new one, here a script that notes it was started and its soft open-file limit), otherwise it
// answers as sudo does to a wrong password.
function writeFakeSudo(binDir) {
  const script = `const fs = require("fs");
const input = fs.readFileSync(0, "utf8");
fs.writeFileSync(${JSON.stringify(sudoRecords)} + "/" + Date.now() + "-" + process.pid + ".json",
  JSON.stringify({ args: process.argv.slice(2), input, openFiles: Number(process.env.SUDO_STAND_IN_OPEN_FILES) }));
if (input !== ${JSON.stringify(`${RIGHT_PASSWORD}\n`)}) {
  process.stderr.write("Sorry, try again.\\nsudo: 1 incorrect password attempt\\n");
  process.exit(1);
}
fs.rmSync(${JSON.stringify(INSTALLED)});
fs.writeFileSync(${JSON.stringify(INSTALLED)}, "#!/bin/sh\\nulimit -Sn > ${restartMarker}.open-files\\nprintf '%s\\\\n' \\"$0\\" \\"$@\\" > ${restartMarker}\\n", { mode: 0o755 });
process.stdout.write("Setting up palomir (1.2.0) ...\\n");
`;
  fs.writeFileSync(path.join(binDir, "sudo.js"), script);
  // Node raises its own soft open-file limit as it starts: the shell notes the one it was given.
  fs.writeFileSync(path.join(binDir, "sudo"), `#!/bin/sh\nSUDO_STAND_IN_OPEN_FILES=$(ulimit -Sn) exec node "${path.join(binDir, "sudo.js")}" "$@"\n`,
    { mode: 0o755 });
}

const sudoCalls = () => fs.readdirSync(sudoRecords).sort().map((f) => JSON.parse(fs.readFileSync(path.join(sudoRecords, f), "utf8")));
const { pageHas, pageText, click, resize } = programPage(() => app);
const typePassword = (text) => app.execute(`
  const field = document.querySelector('.sudo-password');
  field.value = arguments[0];
  field.dispatchEvent(new Event('input'));`, [text]);

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  cloud.releases.offerNothing({ status: 204, body: "" });
  // The program runs from the path it restarts into, as an installed one does.
  fs.mkdirSync(path.dirname(INSTALLED), { recursive: true });
  fs.rmSync(INSTALLED, { force: true });
  fs.copyFileSync(program, INSTALLED);
  fs.chmodSync(INSTALLED, 0o755);
  app = new Program({ binary: INSTALLED, openFiles: STARTED_FILES });
  sudoRecords = path.join(app.root, "sudo-records");
  restartMarker = path.join(app.root, "restarted");
  fs.mkdirSync(sudoRecords);
  writeFakeSudo(app.binDir);
  seedSignedIn(app.configHome);
  await app.start();
});
after(async () => {
  await app?.stop();
  await cloud?.close();
  fs.rmSync(INSTALLED, { force: true });
});

test("a service with nothing new (204) makes the silent check show nothing", async () => {
  await waitFor("the silent check", () => cloud.log.some(isManifestRequest), 30000);
  const [asked] = cloud.log.filter(isManifestRequest);
  assert.equal(asked.query.appCode, "palomir");
  assert.equal(asked.query.current_version, "1.1.19");
  assert.equal(asked.query.target, "linux-x86_64-deb");
  await waitFor("the check to end", async () => !(await pageHas(".update-mask")), 15000);
  await sleep(500);
  assert.equal(await pageHas(".toast.show"), false, "no toast for a silent check that found nothing");
});

// At the smallest window the header hides its version line; the account card carries the
// version and its check. The click is the driver's own, which a hidden control refuses.
test("at 980 × 640 an offer published while the program runs is found from the page, and put off it shows its mark", async () => {
  await resize(980, 640);
  try {
    assert.equal(await app.execute("return document.querySelector('.brand-version').getClientRects().length"), 0);
    cloud.releases.offer({ ...PACKAGE, key: readKey(process.env.PALOMIR_E2E_UPDATE_KEY) });
    const checkShown = await app.execute("const b = document.querySelector('.account-version-check'); return !!b && b.getClientRects().length > 0");
    assert.ok(checkShown, "no update check can be seen at 980 × 640");
    assert.equal((await pageText(".account-version-label"))?.trim(), "当前版本 v1.1.19");
    app.keepScreenshot("update-check-real-program-980x640");
    await app.clickElement(".account-version-check");
    await waitFor("the password dialog", () => pageHas(".sudo-card"), 60000);
    await app.clickElement(".sudo-later");
    await waitFor("the mark", () => pageHas(".status-update-btn"), 10000);
    assert.equal(await pageText(".status-update-btn"), "新版本 v1.2.0");
    app.keepScreenshot("update-mark-found-real-program-980x640");
    assert.deepEqual(sudoCalls(), []);
  } finally {
    await resize(1120, 760);
  }
});

test("a tampered package never reaches the password dialog", async () => {
  cloud.releases.offer({ ...PACKAGE, key: readKey(process.env.PALOMIR_E2E_UPDATE_KEY), tamper: true });
  await click(".brand-version");
  const toast = await waitFor("the error toast", async () => (await pageHas(".toast.show.error")) && pageText(".toast.show"), 30000);
  assert.match(toast, /^更新校验失败：安装包与签名不匹配（签名校验失败：/);
  assert.equal(await pageHas(".sudo-card"), false);
  assert.equal(await pageHas(".update-mask"), false);
  assert.deepEqual(sudoCalls(), []);
});

test("the password dialog is left with 稍后再说 and the program is usable", async () => {
  cloud.releases.offer({ ...PACKAGE, key: readKey(process.env.PALOMIR_E2E_UPDATE_KEY) });
  await click(".brand-version");
  await waitFor("the password dialog", () => pageHas(".sudo-card"), 60000);
  await typePassword("not the admin's");
  await app.clickElement(".sudo-later");
  await waitFor("the dialog and the overlay gone", async () => !(await pageHas(".sudo-card")) && !(await pageHas(".update-mask")), 10000);
  await app.clickElement(".workspace-tab.tab-remote");
  await waitFor("the remote tab", () => pageHas(".remote-box"), 10000);
  await app.clickElement(".workspace-tab.tab-local");
  assert.deepEqual(sudoCalls(), []);
});

test("the put-off update keeps its mark at the smallest and a large window, and the mark opens the password dialog again", async () => {
  assert.equal(await pageText(".status-update-btn"), "新版本 v1.2.0");
  for (const [width, height] of [[980, 640], [1440, 900]]) {
    await resize(width, height);
    // The version line is hidden at the smallest width; the mark is not.
    assert.equal(await app.execute("return document.querySelector('.brand-version').getClientRects().length > 0"), width > 1020);
    assert.ok(await app.execute("const b = document.querySelector('.status-update-btn').getBoundingClientRect(); return b.width > 0 && b.right <= innerWidth"));
    app.keepScreenshot(`update-mark-real-program-${width}x${height}`);
  }
  await resize(980, 640);
  await app.clickElement(".status-update-btn");
  await waitFor("the password dialog", () => pageHas(".sudo-card"), 60000);
  assert.equal(await pageText(".update-stage"), "更新包已下载完成，请输入管理员密码完成安装");
  await app.clickElement(".sudo-later");
  await waitFor("the mark again", () => pageHas(".status-update-btn"), 10000);
  await resize(1120, 760);
  assert.deepEqual(sudoCalls(), []);
});

test("a good package is downloaded with progress and installed with the password on standard input only", async () => {
  await app.executeAsync(`
    window.__updateProgress = [];
    await window.__PALOMIR__.listen('linux-update-progress', (e) => window.__updateProgress.push(e.payload));`);
  cloud.releases.offer({ ...PACKAGE, key: readKey(process.env.PALOMIR_E2E_UPDATE_KEY) });
  await click(".brand-version");
  await waitFor("the password dialog", () => pageHas(".sudo-card"), 60000);
  const progress = await app.execute("return window.__updateProgress");
  assert.ok(progress.length > 1, `progress events: ${JSON.stringify(progress)}`);
  assert.ok(progress.every((p) => Number.isInteger(p) && p >= 0 && p <= 99), JSON.stringify(progress));
  assert.equal(await pageText(".update-stage"), "更新包已下载完成，请输入管理员密码完成安装");
  app.keepScreenshot("update-password-real-program");

  await typePassword(WRONG_PASSWORD);
  await click(".sudo-install");
  await waitFor("the wrong-password line", async () => (await pageText(".sudo-error")) === "安装失败：密码错误", 30000);
  assert.ok(await pageHas(".sudo-card"), "the dialog stays");

  await typePassword(RIGHT_PASSWORD);
  await click(".sudo-install").catch(() => {}); // the program may be gone before the answer
  const restarted = await waitFor("the installed program started", () =>
    fs.existsSync(restartMarker) && fs.readFileSync(restartMarker, "utf8"), 60000);
  assert.equal(restarted.trim(), INSTALLED);

  const calls = sudoCalls();
  const packagePath = path.join(process.env.TMPDIR ?? "/tmp", "palomir-update", PACKAGE.fileName);
  const commandLine = `dpkg -i '${packagePath}' || apt-get install -f -y`;
  if (STARTED_FILES) {
    const soft = STARTED_FILES.soft;
    assert.deepEqual({ sudo: calls.map((c) => c.openFiles), restarted: Number(fs.readFileSync(`${restartMarker}.open-files`, "utf8")) },
      { sudo: [soft, soft], restarted: soft }, `sudo and the restart did not get the soft open-file limit ${soft} the program was started with`);
  }
  assert.deepEqual(calls.map(({ args, input }) => ({ args, input })), [
    { args: ["-S", "-p", "", "sh", "-c", commandLine], input: `${WRONG_PASSWORD}\n` },
    { args: ["-S", "-p", "", "sh", "-c", commandLine], input: `${RIGHT_PASSWORD}\n` },
  ]);
  assert.ok(fs.readFileSync(packagePath).equals(PACKAGE.bytes), "the verified package was installed");

  // The password is in no file the program keeps.
  for (const file of fs.readdirSync(app.configHome, { recursive: true })) {
    const full = path.join(app.configHome, file);
    if (fs.statSync(full).isFile()) assert.ok(!fs.readFileSync(full, "utf8").includes(RIGHT_PASSWORD), full);
  }
});
