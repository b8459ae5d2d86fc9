// Start-up failures, closing the window and the second launch of the real program.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { Program, kWindowChangeMs, killTree, openFileLimits, program, startXvfb, waitFor } from "./harness.mjs";
import { startSessionBus, startTrayHost, stopOnFailure } from "./session_bus.mjs";

// What the program says on the console about its tray icon, and so about its close button.
const kTrayShown = "palomir: the tray icon is shown; closing the window hides it (the tray menu's 退出 quits)";
const kNoTray = "palomir: no tray icon is shown (no StatusNotifier host); closing the window quits the program";
const kNoSessionBus = "palomir: no D-Bus session bus, so no tray icon; closing the window quits the program";
const trayLines = (stderr) => stderr.split("\n").filter((line) => line.startsWith("palomir: ") && line.includes("tray icon"));

// A private session bus for `app`, with the stand-in tray watcher on it unless `host` is null
// (then the bus has no watcher, as GNOME has none). Answers what the test stops at its end.
async function giveSessionBus(app, host) {
  const bus = await startSessionBus(app.root);
  app.sessionBus = bus.address;
  const tray = host === null ? null : await stopOnFailure(startTrayHost(bus.address, { host }), bus.stop);
  return { tray, stop: () => { tray?.stop(); bus.stop(); } };
}

// The TCP ports `pid` listens on, with their local addresses, from /proc.
function listeningPorts(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target = "";
    try {
      target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue;  // closed since the listing
    }
    const m = /^socket:\[(\d+)\]$/.exec(target);
    if (m) inodes.add(m[1]);
  }
  const LISTEN = "0A";
  return fs.readFileSync(`/proc/${pid}/net/tcp`, "utf8").split("\n").slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 9 && f[3] === LISTEN && inodes.has(f[9]))
    .map((f) => ({ address: f[1].split(":")[0], port: parseInt(f[1].split(":")[1], 16) }));
}

// How long a program that quits on hiding its window would take to go: the quitting cases end
// well within it on a loaded machine.
const kQuitAfterHideMs = 3000;
// A line the program wrote before answering the tray stand-in, on its way through the pipe.
const kConsoleMs = 2000;
// One request to a LAN server on loopback.
const kAnswerMs = 10000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The status line of the LAN server on `port` answering a request for a transfer it never
// registered; the empty text when it does not answer in time.
function firstLine(port) {
  return new Promise((resolve) => {
    let text = "";
    const socket = net.connect(port, "127.0.0.1", () => socket.write("GET /lan/none HTTP/1.1\r\nHost: x\r\n\r\n"));
    const timer = setTimeout(() => socket.destroy(), kAnswerMs);
    const done = () => {
      clearTimeout(timer);
      socket.destroy();
      resolve(text.split("\r\n")[0]);
    };
    socket.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\r\n")) done();
    });
    socket.on("close", done);
    socket.on("error", () => {});
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

test("without a display the program stops with status 101", () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-nodisplay-"));
  try {
    const env = { ...process.env, XDG_CONFIG_HOME: root, XDG_RUNTIME_DIR: root, DBUS_SESSION_BUS_ADDRESS: "disabled:" };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(program, [], { env, encoding: "utf8", timeout: 30000 });
    assert.equal(run.status, 101, run.stderr);
    assert.match(run.stderr, /^failed to run desktop client/m);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test("started below its hard open-file limit, the program raises its own and starts its children with the one it was given", async (t) => {
  const { hard } = openFileLimits(process.pid);
  const soft = 512;
  if (hard <= soft) return t.skip(`the hard open-file limit is only ${hard}`);
  const app = new Program({ openFiles: { soft, hard } });
  // Stand-ins for the opener and for the session bus's launcher, which GLib starts for an
  // "autolaunch:" bus when the tray looks for the bus: each notes who started it and the
  // soft limit it got. (The web engine's own processes start theirs too: those are not the
  // program's children.)
  const limits = path.join(app.root, "limits");
  fs.mkdirSync(limits);
  for (const [name, end] of [["xdg-open", ""], ["dbus-launch", "exit 1\n"]])
    fs.writeFileSync(path.join(app.binDir, name), `#!/bin/sh\necho "$PPID $(ulimit -Sn)" >> "${limits}/${name}"\n${end}`, { mode: 0o755 });
  app.sessionBus = "autolaunch:";
  // The soft limits of the stand-ins named `name` that the program started.
  const started = (name) => {
    const file = path.join(limits, name);
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, "utf8").trim().split("\n").map((line) => line.split(" ").map(Number))
      .filter(([parent]) => parent === app.pid).map(([, limit]) => limit);
  };
  try {
    await app.start();
    assert.deepEqual(openFileLimits(app.pid), { soft: hard, hard }, "the program's own limit was not raised to the hard one");
    assert.deepEqual(await app.invoke("open_external_url", { url: "https://example.test/" }), { ok: true, value: null });
    await waitFor("the opener and the bus's launcher", () => started("xdg-open").length && started("dbus-launch").length, 20000);
    assert.deepEqual({ opener: started("xdg-open"), "bus launcher": [...new Set(started("dbus-launch"))] },
      { opener: [soft], "bus launcher": [soft] }, `the children did not get the soft limit ${soft} the program was started with`);
  } finally {
    await app.stop();
  }
});

test("without a session bus the program says once that it has no tray icon, and no library warns", async () => {
  // Started by the test, not the driver, so that its standard error can be read; in the
  // harness's environment, so that nothing it does leaves loopback.
  const app = new Program();
  let child;
  try {
    ({ xvfb: app.xvfb, display: app.display } = await startXvfb());
    child = spawn(program, [], { env: app.env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    let consoleClosed = false;
    child.stderr.on("data", (chunk) => (stderr += chunk));
    child.stderr.on("close", () => (consoleClosed = true));
    // The whole console is known once the program has ended: closing the window quits it here.
    // What it said at start and while quitting is then all there is, late lines included.
    const window = await waitFor("the window", () => app.mainWindow()?.viewable && app.mainWindow(), kWindowChangeMs);
    app.closeWindow(window.id);
    await waitFor("the program to quit and its console to close", () => consoleClosed && child.exitCode !== null, kWindowChangeMs);
    assert.equal(child.exitCode, 0, stderr);
    assert.deepEqual(stderr.split("\n").filter((line) => line.includes(kNoSessionBus)), [kNoSessionBus], stderr);
    assert.doesNotMatch(stderr, /WARNING|CRITICAL/, stderr);
  } finally {
    if (child) killTree(child.pid, "SIGKILL");
    await app.stop();
  }
});

test("the close button hides the window while a tray icon is shown, and quits with 0 otherwise", async () => {
  // `host`: undefined for no session bus at all, null for a bus without a tray watcher, else
  // whether the watcher has a host at start. `steps` change the tray while the program runs;
  // `lines` are what the program then says of its tray, in order.
  const cases = [
    { what: "no session bus at all", host: undefined, steps: [], lines: [kNoSessionBus], close: "quits" },
    { what: "a bus without a watcher (GNOME as installed)", host: null, steps: [], lines: [kNoTray], close: "quits" },
    { what: "a watcher without a host", host: false, steps: [], lines: [kNoTray], close: "quits" },
    { what: "a watcher with a host", host: true, steps: [], lines: [kTrayShown], close: "hides" },
    { what: "the host goes away", host: true, steps: ["host off"], lines: [kTrayShown, kNoTray], close: "quits" },
    { what: "the watcher leaves the bus (the panel ends)", host: true, steps: ["leave"], lines: [kTrayShown, kNoTray], close: "quits" },
    { what: "a host appears", host: false, steps: ["host on"], lines: [kNoTray, kTrayShown], close: "hides" },
  ];
  for (const c of cases) {
    // Started by the test, not the driver, so that its console and its exit status can be read.
    const app = new Program();
    let child;
    let session;
    try {
      if (c.host !== undefined) session = await giveSessionBus(app, c.host);
      ({ xvfb: app.xvfb, display: app.display } = await startXvfb());
      child = spawn(program, [], { env: app.env, stdio: ["ignore", "ignore", "pipe"] });
      let stderr = "";
      child.stderr.on("data", (chunk) => (stderr += chunk));
      for (const [i, step] of c.steps.entries()) {
        await waitFor(`${c.what}: the tray's state before "${step}"`, () => trayLines(stderr).length > i, kWindowChangeMs);
        await session.tray.command(step);
      }
      // Once the stand-in has had the program's tray icon answer after the last change, the program
      // has said what it made of it: a line still missing then is a change it missed.
      const synced = session?.tray && session.tray.items().length > 0;
      if (synced) await session.tray.command("sync");
      await waitFor(`${c.what}: the tray's last state`, () => trayLines(stderr).length >= c.lines.length,
        synced ? kConsoleMs : kWindowChangeMs).catch(() => {});
      assert.deepEqual(trayLines(stderr), c.lines, c.what);
      const window = await waitFor(`${c.what}: the window`, () => app.mainWindow()?.viewable && app.mainWindow(), kWindowChangeMs);

      app.closeWindow(window.id);
      if (c.close === "quits") {
        await waitFor(`${c.what}: the program to quit`, () => child.exitCode !== null || child.signalCode !== null, kWindowChangeMs);
        assert.equal(child.exitCode, 0, `${c.what}\n${stderr}`);
      } else {
        const ended = () => child.exitCode !== null || child.signalCode !== null;
        await waitFor(`${c.what}: the window to hide`, () => ended() || app.mainWindow()?.viewable === false, kWindowChangeMs);
        // A program that hid the window and then quit would be gone within this.
        const exited = once(child, "exit").then(() => true);
        const quit = ended() || await Promise.race([exited, sleep(kQuitAfterHideMs).then(() => false)]);
        assert.equal(quit, false, `${c.what}: the program quit after hiding its window (status ${child.exitCode}, signal ${child.signalCode})\n${stderr}`);
        const ports = listeningPorts(child.pid).filter((p) => p.address === "00000000");
        assert.equal(ports.length, 1, `${c.what}: the hidden program's LAN listener ${JSON.stringify(ports)}`);
        assert.match(await firstLine(ports[0].port), /^HTTP\/1\.1 \d{3} /, `${c.what}: the hidden program's LAN server answers`);
      }
    } finally {
      if (child) killTree(child.pid, "SIGKILL");
      session?.stop();
      await app.stop();
    }
  }
});

test("with a tray icon, closing hides the window; a second launch shows it again and exits 0", async () => {
  const app = new Program();
  const session = await giveSessionBus(app, true);
  try {
    await app.start();
    await waitFor("the tray icon", () => trayLines(app.stderr).includes(kTrayShown), kWindowChangeMs);
    // The LAN listener, on every IPv4 interface (the automation of the test
    // mode has a loopback listener of its own).
    const ports = listeningPorts(app.pid).filter((p) => p.address === "00000000");
    assert.equal(ports.length, 1, JSON.stringify(listeningPorts(app.pid)));
    const window = app.mainWindow();
    assert.equal(window.viewable, true);

    app.closeWindow(window.id);
    await waitFor("the window to hide", () => app.mainWindow()?.viewable === false, kWindowChangeMs);
    // The process, its page and its listener go on.
    assert.equal(fs.existsSync(`/proc/${app.pid}`), true);
    assert.equal(await canConnect(ports[0].port), true);
    assert.deepEqual(await app.invoke("is_linux"), { ok: true, value: true });

    // Its arguments have no effect; it needs no session bus.
    const env = { ...app.env, DBUS_SESSION_BUS_ADDRESS: "disabled:" };
    const second = spawnSync(program, ["--anything", "x"], { env, encoding: "utf8", timeout: 30000 });
    assert.equal(second.status, 0, second.stderr);
    await waitFor("the window to be shown again", () => app.mainWindow()?.viewable === true, kWindowChangeMs);
    assert.deepEqual(listeningPorts(app.pid).filter((p) => p.address === "00000000"), ports);
  } finally {
    session.stop();
    await app.stop();
  }
});

// Every folder or file that a run creates in the user's XDG folders is one that `man palomir`
// names under FILES, with its variable.
test("the manual's FILES name every folder the program writes", async () => {
  const manual = fs.readFileSync(new URL("../../packaging/palomir.1", import.meta.url), "utf8");
  const files = manual.slice(manual.indexOf(".SH FILES"));
  const app = new Program();
  const homes = { XDG_CONFIG_HOME: app.configHome, XDG_DATA_HOME: app.dataHome, XDG_CACHE_HOME: path.join(app.root, "cache"), XDG_RUNTIME_DIR: app.runtimeDir };
  fs.mkdirSync(homes.XDG_CACHE_HOME);
  let child;
  try {
    ({ xvfb: app.xvfb, display: app.display } = await startXvfb());
    child = spawn(program, [], { env: { ...app.env, ...homes }, stdio: "ignore" });
    // The web view writes its storage once the page has loaded.
    await waitFor("the web view's storage", () => fs.existsSync(path.join(homes.XDG_DATA_HOME, "palomir", "storage")), kWindowChangeMs);
    for (const [variable, home] of Object.entries(homes)) {
      for (const name of fs.readdirSync(home)) {
        // The single-instance files share one stem: the manual names the lock and the others' suffixes.
        const named = `$${variable}/${name.replace(/\.(sock|png)$/, ".lock")}`;
        assert.ok(files.includes(`.I ${named}\n`), `${named} is not in the manual's FILES`);
      }
    }
  } finally {
    if (child) killTree(child.pid, "SIGKILL");
    await app.stop();
  }
});

// A server on loopback whose every answer announces `total` bytes and is cut after `sent`:
// the transfer that reads it ends unfinished, as one cut off on the way does.
async function startCuttingServer(total, sent) {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": total });
    response.write(Buffer.alloc(sent, 7), () => response.destroy());
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return server;
}

// The hidden files that a save and an upload cut off on the way leave beside their files are
// named under FILES, in the general form the manual gives them.
test("the manual's FILES name the hidden files a cut save and a cut upload leave in a folder", async () => {
  const manual = fs.readFileSync(new URL("../../packaging/palomir.1", import.meta.url), "utf8");
  // The names as they read: groff's unbreakable space and no-hyphenation mark undone.
  const files = manual.slice(manual.indexOf(".SH FILES")).replaceAll("\\ ", " ").replaceAll("\\%", "");
  const kTotal = 4 * 1024 * 1024;
  const kTransferId = "t20261218a";
  const server = await startCuttingServer(kTotal, 1024 * 1024);
  const url = `http://127.0.0.1:${server.address().port}/file`;
  const app = new Program();
  try {
    await app.start();
    const saves = fs.mkdtempSync(path.join(app.root, "saves-"));
    const shared = fs.mkdtempSync(path.join(app.root, "shared-"));
    const saved = await app.executeAsync(`
      const id = window.__PALOMIR__.channel(() => {});
      try { await window.__PALOMIR__.invoke("save_url_to_path_with_progress", { ...args[0], onProgress: "__CHANNEL__:" + id }); return "saved"; }
      catch (e) { return String(e); } finally { window.__PALOMIR__.releaseChannel(id); }`,
      [{ downloadUrl: url, targetPath: path.join(saves, "report.pdf"), authorization: "", totalSize: kTotal }]);
    assert.notEqual(saved, "saved");
    const root = await app.invoke("add_authorized_root", { path: shared });
    assert.ok(root.ok, JSON.stringify(root));
    const upload = { rootId: root.value.id, relativePath: "", fileName: "clip.mp4", transferId: kTransferId, totalSize: kTotal };
    assert.ok((await app.invoke("prepare_resumable_upload_target", upload)).ok);
    const received = await app.invoke("write_file_from_url_resumable", { ...upload, downloadUrl: url });
    assert.equal(received.ok, false, JSON.stringify(received));

    const left = [
      ...fs.readdirSync(saves).map((name) => ({ name, where: saves, form: name.replace("report.pdf", "<name>") })),
      ...fs.readdirSync(shared).map((name) => ({
        name, where: shared, form: name.replace("clip.mp4", "<name>").replace(kTransferId, "<transfer id>"),
      })),
    ];
    assert.equal(left.length, 4, JSON.stringify(left));
    for (const { name, where, form } of left) {
      assert.ok(name.startsWith(".") && files.includes(`.I ${form}\n`), `${form}, which ${name} in ${where} stands for, is not in the manual's FILES`);
    }
  } finally {
    server.close();
    await app.stop();
  }
});
