// Start-up failures, closing the window and the second launch of the real program.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { Program, kWindowChangeMs, killTree, program, startProgram, startXvfb, waitFor } from "./harness.mjs";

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

test("without a session bus the program says once that it has no tray icon, and no library warns", async () => {
  // Started by the test, not the driver, so that its standard error can be read; in the
  // harness's environment, so that nothing it does leaves loopback.
  const app = new Program();
  let child;
  try {
    ({ xvfb: app.xvfb, display: app.display } = await startXvfb());
    child = spawn(program, [], { env: app.env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    await waitFor("the note on the console", () => stderr.includes("no tray icon"), kWindowChangeMs);
    // The libraries warned right where the tray is made; give a late line time to show.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const note = "palomir: no D-Bus session bus, so no tray icon; the program works without it (closing the window hides it, starting palomir again shows it)";
    assert.deepEqual(stderr.split("\n").filter((line) => line.includes(note)), [note], stderr);
    assert.doesNotMatch(stderr, /WARNING|CRITICAL/, stderr);
  } finally {
    if (child) killTree(child.pid, "SIGKILL");
    await app.stop();
  }
});

test("closing hides the window; a second launch shows it again and exits 0", async () => {
  const app = await startProgram();
  try {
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
    const second = spawnSync(program, ["--anything", "x"], { env: app.env, encoding: "utf8", timeout: 30000 });
    assert.equal(second.status, 0, second.stderr);
    await waitFor("the window to be shown again", () => app.mainWindow()?.viewable === true, kWindowChangeMs);
    assert.deepEqual(listeningPorts(app.pid).filter((p) => p.address === "00000000"), ports);
  } finally {
    await app.stop();
  }
});
