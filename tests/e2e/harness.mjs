// Starts the real program under its own Xvfb display, driven by WebKitWebDriver
// over the W3C WebDriver HTTP API, with a temporary configuration folder, a
// runtime folder of its own and a recording "xdg-open" on PATH. Every wait is
// bounded; stop() tears everything down.
//
//   const app = await startProgram();
//   await app.invoke("is_linux")          // → { ok: true, value: true }
//   await app.stop();
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const program = process.env.PALOMIR_PROGRAM ?? path.resolve(here, "../../build/palomir");
// Screenshots kept as build artifacts.
export const artifactsDir = process.env.PALOMIR_ARTIFACTS ?? path.join(path.dirname(program), "artifacts");
const x11Helper = path.join(here, "x11.py");
// Debian's python3 for the helpers: it has the GObject bindings (python3-gi) the tray
// stand-in needs, and a python3 found first on the PATH can be a version manager's shim,
// which takes a good part of a second to start even on a quiet machine.
export const systemPython = "/usr/bin/python3";

// Limits of the waits below. They only bound a failure: what is awaited comes
// sooner when it works. A loaded machine took over 15 s for the first page load
// alone, hence the room.
const kStartMs = 60000;        // Xvfb, the driver, the first page load; waitFor's default
// A change of the program's X windows (hidden, shown, a dialog), seen through
// one helper process per look, which a loaded machine starts slowly.
export const kWindowChangeMs = 30000;
const kRequestMs = 30000;      // one WebDriver request
const kX11HelperMs = 20000;    // one run of the X helper, which a loaded machine starts slowly
const kPollMs = 50;
const kClosedLoopbackProxy = "http://127.0.0.1:9"; // the discard port: nothing listens there
const kElementKey = "element-6066-11e4-a52e-4f735466cecf"; // W3C WebDriver element reference

export async function waitFor(what, fn, timeoutMs = kStartMs) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await sleep(kPollMs);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// Xvfb picks a free display itself and writes its number to fd 3. Its screen holds a window of
// 1440 × 900, a large size that tests show the page at.
export async function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let text = "";
  xvfb.stdio[3].on("data", (chunk) => (text += chunk));
  const display = await waitFor("Xvfb", () => (text.includes("\n") ? `:${text.trim()}` : null));
  return { xvfb, display };
}

// A fake opener that records each call's arguments as one JSON file, named by its time first,
// so that the names sort in the order of the calls (process ids of differing lengths do not).
function writeRecordingOpener(binDir, recordDir) {
  const script = `#!/bin/sh
exec node -e 'require("fs").writeFileSync(process.argv[1] + "/" + Date.now() + "-" + process.pid + ".json", JSON.stringify(process.argv.slice(2)))' ${JSON.stringify(recordDir)} "$@"
`;
  fs.writeFileSync(path.join(binDir, "xdg-open"), script, { mode: 0o755 });
}

function childrenOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) found.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return found;
}

export function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childrenOf(all[i]));
  return all;
}

// The child of `parent` that runs the file `exe`, or undefined while there is none.
export function childRunning(parent, exe) {
  return childrenOf(parent).find((p) => fs.readlinkSync(`/proc/${p}/exe`) === exe);
}

// The soft and hard open-file limits of process `pid`, from /proc.
export function openFileLimits(pid) {
  const line = fs.readFileSync(`/proc/${pid}/limits`, "utf8").split("\n").find((l) => l.startsWith("Max open files"));
  const [soft, hard] = line.slice("Max open files".length).trim().split(/\s+/);
  return { soft: Number(soft), hard: Number(hard) };
}

export function killTree(pid, signal) {
  for (const p of processTree(pid).reverse()) {
    try {
      process.kill(p, signal);
    } catch {
      // already gone
    }
  }
}

export class WebDriver {
  constructor(base) {
    this.base = base;
  }

  async request(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: body ? { "content-type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(kRequestMs),
    });
    const json = await response.json();
    if (!response.ok) {
      const v = json.value ?? {};
      throw new Error(`${method} ${route}: ${v.error ?? response.status} ${v.message ?? ""}`);
    }
    return json.value;
  }
}

export class Program {
  // `binary`: the program file to run, `program` unless given (a copy, for instance).
  // `openFiles`: { soft, hard }, the open-file limit the program is started with (through
  // util-linux's prlimit around the driver, whose child it is); the test's own unless given.
  constructor({ binary = program, openFiles } = {}) {
    this.binary = binary;
    this.openFiles = openFiles;
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-e2e-"));
    this.configHome = path.join(this.root, "config");
    // The web view keeps the page's local storage (read marks, pop-up marks, chat deletions)
    // under the data home: each run has its own, as it has its own configuration folder, so no
    // run sees what an earlier one left. (The cache home stays shared: GStreamer's plugin
    // registry there takes seconds to build.)
    this.dataHome = path.join(this.root, "data");
    this.runtimeDir = path.join(this.root, "runtime");
    this.binDir = path.join(this.root, "bin");
    this.openedDir = path.join(this.root, "opened");
    this.stderr = "";
    for (const dir of [this.configHome, this.dataHome, this.runtimeDir, this.binDir, this.openedDir])
      fs.mkdirSync(dir, { mode: 0o700 });
    writeRecordingOpener(this.binDir, this.openedDir);
  }

  // The environment the program runs with (also for extra launches).
  get env() {
    const env = {
      ...process.env,
      DISPLAY: this.display,
      XDG_CONFIG_HOME: this.configHome,
      XDG_DATA_HOME: this.dataHome,
      XDG_RUNTIME_DIR: this.runtimeDir,
      PATH: `${this.binDir}:${process.env.PATH}`,
      PALOMIR_WEBDRIVER: "1",
      // No session bus unless a test gives one of its own: nothing may wait for the desktop's
      // bus or start one.
      DBUS_SESSION_BUS_ADDRESS: this.sessionBus ?? "disabled:",
      // Nothing leaves the machine: the program built for the maker's cloud (its update check,
      // its notices, its socket) reaches only a closed loopback port; 127.0.0.1 stays direct.
      ...Object.fromEntries(["http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"]
        .map((name) => [name, kClosedLoopbackProxy])),
      no_proxy: "127.0.0.1,localhost",
      NO_PROXY: "127.0.0.1,localhost",
      NO_AT_BRIDGE: "1",
    };
    delete env.APPDATA;
    return env;
  }

  async start() {
    ({ xvfb: this.xvfb, display: this.display } = await startXvfb());
    for (let attempt = 0; !this.session; attempt++) {
      const port = await freePort();
      // The program inherits the driver's standard error: kept, for tests that read the console.
      const driver = ["WebKitWebDriver", `--port=${port}`];
      if (this.openFiles) driver.unshift("prlimit", `--nofile=${this.openFiles.soft}:${this.openFiles.hard}`, "--");
      this.driverProcess = spawn(driver[0], driver.slice(1), { env: this.env, stdio: ["ignore", "ignore", "pipe"] });
      this.driverProcess.stderr.on("data", (chunk) => (this.stderr += chunk));
      this.driver = new WebDriver(`http://127.0.0.1:${port}`);
      try {
        await waitFor("WebKitWebDriver", async () => (await this.driver.request("GET", "/status")).ready);
        this.startedAt = Date.now();
        const created = await this.driver.request("POST", "/session", {
          capabilities: { alwaysMatch: { pageLoadStrategy: "eager", "webkitgtk:browserOptions": { binary: this.binary, args: [] } } },
        });
        this.session = `/session/${created.sessionId}`;
      } catch (e) {
        killTree(this.driverProcess.pid, "SIGKILL");
        if (attempt >= 2) throw e;
      }
    }
    this.pid = await waitFor("the program's process", () => childRunning(this.driverProcess.pid, this.binary));
    await this.driver.request("POST", `${this.session}/timeouts`, { script: kRequestMs - 5000 });
    await this.waitForBridge();
    return this;
  }

  async waitForBridge() {
    await waitFor("the page's bridge", () =>
      this.execute("return document.readyState === 'complete' && !!window.__PALOMIR__"));
  }

  execute(script, args = []) {
    return this.driver.request("POST", `${this.session}/execute/sync`, { script, args });
  }

  // Runs `script` as an async function body with `args`; answers what it returns.
  executeAsync(script, args = []) {
    return this.driver.request("POST", `${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
               (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1))
                 .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.stack || e) }))`,
      args,
    }).then((r) => {
      if (!r.ok) throw new Error(r.e);
      return r.v;
    });
  }

  // Calls a command through the page's bridge: {ok, value} or {ok: false, error}.
  invoke(name, args = {}) {
    return this.executeAsync(
      `try { return { ok: true, value: await window.__PALOMIR__.invoke(args[0], args[1]) }; }
       catch (e) { return { ok: false, error: e }; }`,
      [name, args]);
  }

  // The WebDriver route of the first element that matches `selector`, once there is one.
  async element(selector) {
    const found = await waitFor(`element ${selector}`, () =>
      this.driver.request("POST", `${this.session}/element`, { using: "css selector", value: selector }));
    return `${this.session}/element/${found[kElementKey]}`;
  }

  // Clicks the element as a pointer does: the driver refuses when something covers it.
  async clickElement(selector) {
    await this.driver.request("POST", `${await this.element(selector)}/click`, {});
  }

  // Types `text` into the element as a user does (WebDriver key codes included).
  async typeInto(selector, text) {
    await this.driver.request("POST", `${await this.element(selector)}/value`, { text });
  }

  async refresh() {
    await this.driver.request("POST", `${this.session}/refresh`, {});
    await this.waitForBridge();
  }

  #x11(...args) {
    return execFileSync(systemPython, [x11Helper, ...args], { env: this.env, encoding: "utf8", timeout: kX11HelperMs });
  }

  windows() {
    return JSON.parse(this.#x11("windows"));
  }

  mainWindow() {
    return this.windows().find((w) => w.width > 100 && w.name === "Palomir 手机电脑辅助工具");
  }

  closeWindow(id) {
    this.#x11("close", String(id));
  }

  // Focuses the window and types one key, named by its X keysym ("Return"), or a combination
  // with the keys held named first ("Alt_L+r").
  pressKey(id, keysym) {
    this.#x11("key", String(id), keysym);
  }

  // Focuses the window and types printable ASCII text.
  typeText(id, text) {
    this.#x11("type", String(id), text);
  }

  // Keeps a screenshot of the main window as `<name>.png` among the artifacts; answers its
  // path. Taken from the X display (ImageMagick's import): the driver's own screenshot call
  // does not always answer under Xvfb.
  keepScreenshot(name) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    const file = path.join(artifactsDir, `${name}.png`);
    execFileSync("import", ["-window", String(this.mainWindow().id), file], { env: this.env, timeout: 30000 });
    return file;
  }

  // The argument lists the recording opener received so far.
  opened() {
    return fs.readdirSync(this.openedDir).filter((f) => f.endsWith(".json")).sort()
      .map((f) => JSON.parse(fs.readFileSync(path.join(this.openedDir, f), "utf8")));
  }

  async stop() {
    if (this.session) {
      await this.driver.request("DELETE", this.session).catch(() => {});
      this.session = undefined;
    }
    for (const p of [this.pid, this.driverProcess?.pid, this.xvfb?.pid]) if (p) killTree(p, "SIGKILL");
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

export async function startProgram() {
  const app = new Program();
  try {
    return await app.start();
  } catch (e) {
    await app.stop();
    throw e;
  }
}
