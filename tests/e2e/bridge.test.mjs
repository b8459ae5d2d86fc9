// The page bridge of the real program, driven through WebKitWebDriver.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { startProgram, waitFor } from "./harness.mjs";

let app;
before(async () => {
  app = await startProgram();
});
after(async () => {
  await app?.stop();
});

// A loopback HTTP server whose handler is set per test; it answers `ready`
// with its origin.
async function loopbackServer(handler) {
  const server = http.createServer(handler);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

test("the window carries the configured title and size", () => {
  const window = app.mainWindow();
  assert.ok(window, JSON.stringify(app.windows()));
  assert.equal(window.viewable, true);
  assert.deepEqual([window.width, window.height], [1120, 760]);
});

test("commands answer through the bridge with their values and exact texts", async () => {
  const cases = [
    ["is_linux", {}, { ok: true, value: true }],
    ["no_such_command", {}, { ok: false, error: "Command no_such_command not found" }],
    ["Is_linux", {}, { ok: false, error: "Command Is_linux not found" }],
    ["file_exists", {},
      { ok: false, error: "invalid args `path` for command `file_exists`: command file_exists missing required key path" }],
    ["file_exists", { path: 5 },
      { ok: false, error: "invalid args `path` for command `file_exists`: invalid type: integer `5`, expected a string" }],
    ["file_exists", { path: app.root }, { ok: true, value: false }],
    ["list_authorized_roots", {}, { ok: true, value: [] }],
    ["plugin:app|version", {}, { ok: true, value: "1.1.19" }],
    ["plugin:window|set_title", { title: "x" }, { ok: false, error: 'plugin:window|set_title not allowed on window "main"' }],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(await app.invoke(name, args), expected, name);
  // The rejection is the bare text, not an Error object.
  assert.equal(await app.executeAsync(
    "try { await window.__PALOMIR__.invoke('nope_nope_nope'); } catch (e) { return typeof e; }"), "string");
});

test("the page side orders channel messages and delivers events until unlisten", async () => {
  const got = await app.executeAsync(`
    const bridge = window.__PALOMIR__;
    const seen = [];
    const id = bridge.channel((m) => {
      seen.push(m);
      if (m === "b") throw new Error("a failing handler does not stop delivery");
    });
    for (const [index, m] of [[2, "c"], [0, "a"], [1, "b"], [1, "again"], [3, "d"]]) bridge.__channelMessage(id, index, m);
    bridge.releaseChannel(id);
    bridge.__channelMessage(id, 4, "after release");
    const events = [];
    const unlisten = await bridge.listen("some-event", (e) => events.push(e));
    bridge.__event("some-event", { n: 1 });
    bridge.__event("other-event", { n: 2 });
    unlisten();
    bridge.__event("some-event", { n: 3 });
    return { seen, events, frozen: Object.isFrozen(bridge) };`);
  assert.deepEqual(got, {
    seen: ["a", "b", "c", "d"],
    events: [{ event: "some-event", payload: { n: 1 } }],
    frozen: true,
  });
});

// How long the last progress record of a finished download may trail its answer.
const kLastRecordMs = 10000;

// Reads `url` slowly, so the transfer lasts long enough for several records.
function slowDownload(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let bytes = 0;
      res.on("data", (chunk) => {
        bytes += chunk.length;
        res.pause();
        setTimeout(() => res.resume(), 20);
      });
      res.on("end", () => resolve({ status: res.statusCode, bytes }));
      res.on("error", reject);
    }).on("error", reject);
  });
}

test("progress records of a LAN download reach the page in order", async () => {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "shared-")));
  const size = 16 * 1024 * 1024;  // more than loopback buffers hold, so the sending lasts
  fs.writeFileSync(path.join(dir, "big.bin"), Buffer.alloc(size, 1));
  const root = await app.invoke("add_authorized_root", { path: dir });
  assert.equal(root.ok, true, root.error);
  const registration = { token: "e2e-token-0123456789", direction: "download", rootId: root.value.id,
    relativePath: "big.bin", fileName: "big.bin", transferId: "t1", totalSize: size };
  const registered = await app.executeAsync(`
    window.__records = [];
    const id = window.__PALOMIR__.channel((m) => window.__records.push(m));
    return await window.__PALOMIR__.invoke("register_lan_transfer_token", { registration: args[0], onProgress: "__CHANNEL__:" + id });`,
    [registration]);
  const endpoint = new URL(registered.endpoint);
  const download = await slowDownload(`http://127.0.0.1:${endpoint.port}${endpoint.pathname}`);
  assert.deepEqual(download, { status: 200, bytes: size });
  const records = await waitFor("the last record", async () => {
    const r = await app.execute("return window.__records");
    return r.at(-1)?.percent === 100 ? r : null;
  }, kLastRecordMs);
  assert.ok(records.length >= 3, JSON.stringify(records));
  const saved = records.map((r) => r.savedBytes);
  assert.deepEqual(saved, [...saved].sort((a, b) => a - b));
  assert.deepEqual(records.at(-1), { savedBytes: size, totalBytes: size, percent: 100 });
});

test("progress records arrive in order, and a reload stops the old page's download", async (t) => {
  if ((await app.invoke("save_url_to_path_with_progress", {})).error?.startsWith("Command ")) {
    t.skip("no command streams progress records in this build");
    return;
  }
  const chunk = Buffer.alloc(64 * 1024, 7);
  let aborted = false;
  const { server, origin } = await loopbackServer((req, res) => {
    if (req.url === "/slow-forever") {
      res.writeHead(200, { "content-type": "application/octet-stream" });
      const timer = setInterval(() => res.write(chunk), 50);
      res.on("close", () => {
        clearInterval(timer);
        aborted = true;
      });
      return;
    }
    // 40 chunks over about 2 s: several throttled records.
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": 40 * chunk.length });
    let sent = 0;
    const timer = setInterval(() => {
      res.write(chunk);
      if (++sent === 40) {
        clearInterval(timer);
        res.end();
      }
    }, 50);
  });
  try {
    const target = path.join(app.root, "download.bin");
    const outcome = await app.executeAsync(`
      const records = [];
      const id = window.__PALOMIR__.channel((m) => records.push(m));
      const value = await window.__PALOMIR__.invoke("save_url_to_path_with_progress",
        { downloadUrl: args[0], targetPath: args[1], onProgress: "__CHANNEL__:" + id });
      // The last record may still be on its way, later still on a loaded machine: wait for it.
      for (const until = Date.now() + args[2]; records.at(-1)?.percent !== 100 && Date.now() < until;)
        await new Promise((r) => setTimeout(r, 50));
      return { value, records };`, [`${origin}/steady`, target, kLastRecordMs]);
    const total = 40 * chunk.length;
    assert.deepEqual(outcome.value, { path: target, size: total });
    assert.ok(outcome.records.length >= 3, JSON.stringify(outcome.records));
    const saved = outcome.records.map((r) => r.savedBytes);
    assert.deepEqual(saved, [...saved].sort((a, b) => a - b));
    assert.deepEqual(outcome.records.at(-1), { savedBytes: total, totalBytes: total, percent: 100 });
    assert.equal(fs.statSync(target).size, total);

    // A download started by the page, then a reload: the page-load generation
    // moves and the download stops, so the server sees the client leave.
    await app.execute(`window.__PALOMIR__.invoke("save_url_to_path_with_progress",
      { downloadUrl: arguments[0], targetPath: arguments[1], onProgress: "__CHANNEL__:" + window.__PALOMIR__.channel(() => {}) })`,
      [`${origin}/slow-forever`, path.join(app.root, "forever.bin")]);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(aborted, false);
    await app.refresh();
    await waitFor("the download to stop after the reload", () => aborted, 10000);
  } finally {
    server.closeAllConnections();
    server.close();
  }
});

// A listing far longer than one piece of an answer (about 512 KiB): names of mixed scripts,
// each led by its number, so that the listing's order is the numbers' order.
const kPiecesFolderFiles = 50000;
const kPieceStems = ["家庭照片-春节", "résumé-été", "🎉派对-🎂", "写真フォルダ", "plain-ascii"];
const kListingMs = 60000;  // a listing of this folder on a loaded machine

test("a long answer arrives in pieces, whole and in order, and a reload drops one on its way", async () => {
  const folder = path.join(app.root, "pieces");
  fs.mkdirSync(folder);
  const name = (i) => `${String(i).padStart(6, "0")}-${kPieceStems[i % kPieceStems.length]}.txt`;
  for (let i = 0; i < kPiecesFolderFiles; i++) fs.closeSync(fs.openSync(path.join(folder, name(i)), "w"));
  const rootId = (await app.invoke("add_authorized_root", { path: folder })).value.id;
  // The page checks every entry against the names expected, and keeps the first and last.
  const listing = `
    const [rootId, count, stems] = args;
    const name = (i) => String(i).padStart(6, "0") + "-" + stems[i % stems.length] + ".txt";
    const entries = await window.__PALOMIR__.invoke("list_directory", { rootId });
    const wrong = entries.findIndex((e, i) => e.name !== name(i) || e.relative_path !== name(i));
    return { count: entries.length, wrong, first: entries[0], isArray: Array.isArray(entries) };`;
  const args = [rootId, kPiecesFolderFiles, kPieceStems];
  const whole = await app.executeAsync(listing, args);
  assert.deepEqual({ ...whole, first: whole.first.name },
    { count: kPiecesFolderFiles, wrong: -1, first: name(0), isArray: true });
  assert.equal(whole.first.kind, "document");

  // A reload while the pieces come: the new page neither gets them nor loses its own answers.
  await app.execute("window.__PALOMIR__.invoke('list_directory', { rootId: arguments[0] }); location.reload();", [rootId]);
  await app.waitForBridge();
  assert.deepEqual(await app.invoke("is_linux"), { ok: true, value: true });
  const again = await app.executeAsync(listing, args);
  assert.deepEqual([again.count, again.wrong], [kPiecesFolderFiles, -1]);
});

test("the page loads no frame, and messages without the bridge's key call nothing", async () => {
  let requests = 0;
  const { server, origin } = await loopbackServer((req, res) => {
    requests++;
    res.end("<script>window.webkit.messageHandlers.palomir.postMessage('{}')</script>");
  });
  try {
    // The page's Content-Security-Policy refuses every frame, of its own origin or another;
    // the web view's message handler, reached without the bridge's key, runs nothing.
    const report = await app.executeAsync(`
      const refused = [];
      document.addEventListener("securitypolicyviolation", (e) => refused.push(e.effectiveDirective || e.violatedDirective));
      let ran = false;
      addEventListener("message", (e) => { if (e.data === "ran") ran = true; });
      const frame = document.createElement("iframe");
      frame.sandbox = "allow-scripts";
      frame.srcdoc = "<script>parent.postMessage('ran', '*')</scr" + "ipt>";
      document.body.appendChild(frame);
      const foreign = document.createElement("iframe");
      foreign.src = args[0] + "/page";
      document.body.appendChild(foreign);
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.palomir;
      for (const key of [undefined, "", "0".repeat(32)]) {
        handler.postMessage(JSON.stringify({ key, nonce: "n", op: "invoke", id: 1, name: "open_external_url",
                                             args: { url: "https://foreign.example/" + key } }));
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return { ran, refused: [...new Set(refused)] };`, [origin]);
    assert.equal(report.ran, false);
    assert.ok(report.refused.length > 0 && report.refused.every((d) => /^(frame|child)-src$/.test(d)), JSON.stringify(report.refused));

    // The page's own call goes through; it is the only one the opener sees.
    assert.deepEqual(await app.invoke("open_external_url", { url: "https://own.example/" }), { ok: true, value: null });
    await waitFor("the page's own open", () => app.opened().length >= 1);
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(app.opened(), [["https://own.example/"]]);
    assert.equal(requests, 0);
  } finally {
    server.close();
  }
});

test("a followed link to another origin opens in the browser, not in the window", async () => {
  const before = app.opened().length;
  const start = await app.execute("return location.href");
  await app.execute(`const a = document.createElement("a");
    a.id = "away"; a.href = "https://example.test/away?x=1"; a.textContent = "away";
    document.body.prepend(a);`);
  const found = await app.driver.request("POST", `${app.session}/element`, { using: "css selector", value: "#away" });
  const element = Object.values(found)[0];
  await app.driver.request("POST", `${app.session}/element/${element}/click`, {});
  await waitFor("the link to reach the opener", () => app.opened().length > before, 10000);
  assert.deepEqual(app.opened().slice(before), [["https://example.test/away?x=1"]]);
  assert.equal(await app.execute("return location.href"), start);
  // Navigating by script, without the user, goes nowhere.
  await app.execute(`location.href = "https://example.test/scripted"`);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await app.execute("return location.href"), start);
  assert.equal(app.opened().length, before + 1);
});

test("messages in the bridge's own form but without its key call nothing", async () => {
  const before = app.opened().length;
  await app.executeAsync(`
    const handler = window.webkit.messageHandlers.palomir;
    for (const key of [undefined, "", "0".repeat(32)]) {
      handler.postMessage([JSON.stringify({ key, nonce: "n", op: "invoke", id: 1, name: "open_external_url", args: {} }),
                           "url", "https://foreign.example/" + key]);
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));`);
  assert.deepEqual(await app.invoke("open_external_url", { url: "https://own.example/array" }), { ok: true, value: null });
  await waitFor("the page's own open", () => app.opened().length > before);
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(app.opened().slice(before), [["https://own.example/array"]]);
});
