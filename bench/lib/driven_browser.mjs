// A WebKitGTK program (ours or MiniBrowser) started by WebKitWebDriver under a
// display of its own, so that a benchmark can read the page it shows. Every
// wait is bounded; stop() ends the program, the driver and the display.
//
//   const b = await DrivenBrowser.start("MiniBrowser", miniBrowser, ["--automation"], env);
//   await b.navigate(url); await b.waitMounted(); … await b.stop();
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { WebDriver, childRunning, freePort, killTree, startXvfb, waitFor } from "../../tests/e2e/harness.mjs";

export const kMountMs = 60000;  // a loaded machine took over 15 s for a first page load

export class DrivenBrowser {
  static async start(label, binary, args, extraEnv = {}) {
    const b = new DrivenBrowser(label);
    try {
      await b.#start(binary, args, extraEnv);
      return b;
    } catch (e) {
      await b.stop();
      throw new Error(`${label} did not start: ${e.message}`);
    }
  }

  constructor(label) {
    this.label = label;
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-bench-browser-"));
  }

  async #start(binary, args, extraEnv) {
    let display;
    ({ xvfb: this.xvfb, display } = await startXvfb());
    // A fresh configuration, cache and runtime folder for every start.
    const dirs = Object.fromEntries(["config", "cache", "data", "runtime"].map((d) => {
      const dir = path.join(this.root, d);
      fs.mkdirSync(dir, { mode: 0o700 });
      return [d, dir];
    }));
    const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: dirs.config, XDG_CACHE_HOME: dirs.cache,
      XDG_DATA_HOME: dirs.data, XDG_RUNTIME_DIR: dirs.runtime, DBUS_SESSION_BUS_ADDRESS: "disabled:",
      NO_AT_BRIDGE: "1", ...extraEnv };
    delete env.APPDATA;
    const port = await freePort();
    this.driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
    this.driver = new WebDriver(`http://127.0.0.1:${port}`);
    await waitFor("WebKitWebDriver", async () => (await this.driver.request("GET", "/status")).ready);
    // The benchmark waits for the page itself. A driver left to wait for loads
    // now and then hung on a page that had long finished (its router rewrites
    // the address as it starts).
    const created = await this.driver.request("POST", "/session", {
      capabilities: { alwaysMatch: { pageLoadStrategy: "none", "webkitgtk:browserOptions": { binary, args } } },
    });
    this.session = `/session/${created.sessionId}`;
    this.pid = await waitFor(`${this.label}'s process`, () => childRunning(this.driverProcess.pid, binary));
  }

  execute(script, args = []) {
    return this.driver.request("POST", `${this.session}/execute/sync`, { script, args });
  }

  executeAsync(body) {
    return this.driver.request("POST", `${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
               (async () => { ${body} })().then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }))`,
      args: [],
    }).then((r) => {
      if (!r.ok) throw new Error(r.e);
      return r.v;
    });
  }

  navigate(url) {
    return this.driver.request("POST", `${this.session}/url`, { url });
  }

  setWindowSize(width, height) {
    return this.driver.request("POST", `${this.session}/window/rect`, { width, height });
  }

  // Makes the page showing `url`, or a route under it, the current one
  // (MiniBrowser opens a page of its own for the driver beside the one named
  // on its command line).
  async switchTo(url) {
    await waitFor(`${this.label} to show ${url}`, async () => {
      for (const handle of await this.driver.request("GET", `${this.session}/window/handles`)) {
        await this.driver.request("POST", `${this.session}/window`, { handle });
        if ((await this.driver.request("GET", `${this.session}/url`)).startsWith(url)) return true;
      }
      return false;
    }, kMountMs);
  }

  // Waits until the page's app has mounted: Vue fills #app. A page whose
  // scripts did not run keeps it empty, and the benchmark fails.
  async waitMounted() {
    const mounted = "return document.readyState !== 'loading' && (document.querySelector('#app')?.children.length ?? 0) > 0";
    try {
      await waitFor(`${this.label}'s page to mount`, () => this.execute(mounted), kMountMs);
    } catch (e) {
      const shown = await this.execute("return location.href + ' #app: ' + (document.querySelector('#app')?.outerHTML ?? 'missing').slice(0, 200)").catch(() => "unknown");
      throw new Error(`${e.message} (${shown})`);
    }
  }

  // When the page's scripts ran, as a wall-clock time in ms: its navigation's
  // start plus its DOMContentLoaded, which comes after the module script that
  // mounts the app has run.
  scriptsRanAtMs() {
    return this.execute(`const nav = performance.getEntriesByType("navigation")[0];
      return performance.timeOrigin + nav.domContentLoadedEventStart;`);
  }

  async stop() {
    if (this.session) await this.driver.request("DELETE", this.session).catch(() => {});
    this.session = undefined;
    for (const p of [this.pid, this.driverProcess?.pid].filter(Boolean)) killTree(p, "SIGKILL");
    this.xvfb?.kill("SIGKILL");
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}
