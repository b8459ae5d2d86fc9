// Benchmark of the desktop program under Xvfb (run: node bench/desktop_startup.mjs [runs]):
//  1. time from exec to the first command answered from the page: the page's own
//     navigation timing gives when its scripts run (DOMContentLoaded), the
//     bridge's round trip is measured in the page, and exec is the process's
//     start time from /proc. WebKitWebDriver only reads these afterwards, so its
//     own attach time is not counted.
//  2. resident memory of the whole program (the process and its WebKit
//     processes) when idle, started without a driver: the distinct resident
//     pages of all of them (a library page they share counts once; needs root),
//     and the plain sum of their RSS.
// The peer is WebKitGTK's MiniBrowser showing the same page from a loopback server.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { processTree, program, startProgram, waitFor } from "../tests/e2e/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 5);
const kIdleMs = 8000;  // settle time before memory is read
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The wall-clock time (ms) at which `pid` was started, to 10 ms: its start in
// clock ticks since boot, against the uptime read now (the boot time that
// /proc/stat gives is rounded to whole seconds).
function startedAtMs(pid) {
  const now = Date.now();
  const uptimeMs = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  const clockTicks = 100;  // USER_HZ on Linux
  return now - uptimeMs + (ticks * 1000) / clockTicks;
}

// Pages resident in `pid` (page frame numbers), from /proc/<pid>/pagemap; only
// the mappings that have resident pages are read. Needs root to see frames.
function residentFrames(pid, frames) {
  const smaps = fs.readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n");
  const fd = fs.openSync(`/proc/${pid}/pagemap`, "r");
  try {
    let range = null;
    for (const line of smaps) {
      const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
      if (head) {
        range = [BigInt("0x" + head[1]) / 4096n, BigInt("0x" + head[2]) / 4096n];
        continue;
      }
      const rss = /^Rss:\s+(\d+) kB/.exec(line);
      if (!rss || !range || rss[1] === "0") continue;
      const pages = Number(range[1] - range[0]);
      const buffer = Buffer.alloc(pages * 8);
      fs.readSync(fd, buffer, 0, buffer.length, Number(range[0] * 8n));
      for (let i = 0; i < pages; i++) {
        const entry = buffer.readBigUInt64LE(i * 8);
        if (entry >> 63n) frames.add(entry & ((1n << 55n) - 1n));  // present: bit 63; frame: bits 0-54
      }
    }
  } finally {
    fs.closeSync(fd);
  }
}

// RSS summed over the processes, the distinct pages they hold together (a page
// shared by two of them counts once: what the program as a whole occupies),
// and its per-process RSS.
function memoryOf(pid) {
  let rss = 0;
  const frames = new Set();
  const processes = [];
  for (const p of processTree(pid)) {
    try {
      const r = Number(/^Rss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8"))[1]);
      rss += r;
      residentFrames(p, frames);
      processes.push(`${fs.readFileSync(`/proc/${p}/comm`, "utf8").trim()} ${Math.round(r / 1024)}`);
    } catch {
      // ended meanwhile
    }
  }
  return { rssMiB: rss / 1024, distinctMiB: (frames.size * 4) / 1024, processes };
}

async function firstAnswer() {
  const app = await startProgram();
  try {
    const exec = startedAtMs(app.pid);
    const page = await app.executeAsync(`
      const nav = performance.getEntriesByType("navigation")[0];
      const t = performance.now();
      await window.__PALOMIR__.invoke("is_linux");
      return { origin: performance.timeOrigin, scriptsRun: nav.domContentLoadedEventStart, roundTrip: performance.now() - t };`);
    return { total: page.origin + page.scriptsRun + page.roundTrip - exec, roundTrip: page.roundTrip };
  } finally {
    await app.stop();
  }
}

// Starts `argv` under a display of its own and answers its memory once idle.
async function measureIdle(label, argv, extraEnv = {}) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  let text = "";
  xvfb.stdio[3].on("data", (c) => (text += c));
  const display = await waitFor("Xvfb", () => (text.includes("\n") ? `:${text.trim()}` : null));
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-bench-"));
  const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: root, XDG_RUNTIME_DIR: root,
    DBUS_SESSION_BUS_ADDRESS: "disabled:", NO_AT_BRIDGE: "1", ...extraEnv };
  const child = spawn(argv[0], argv.slice(1), { env, stdio: "ignore" });
  try {
    await sleep(kIdleMs);
    const m = memoryOf(child.pid);
    console.log(`${label}: distinct resident ${m.distinctMiB.toFixed(1)} MiB, summed RSS ${m.rssMiB.toFixed(1)} MiB (RSS MiB: ${m.processes.join(", ")})`);
    return m;
  } finally {
    for (const p of processTree(child.pid).reverse()) try { process.kill(p, "SIGKILL"); } catch {}
    xvfb.kill("SIGKILL");
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// Serves the page the program embeds, for the peer.
async function servePage() {
  const dist = path.resolve(here, "../web/dist");
  const dir = fs.existsSync(path.join(dist, "index.html")) ? dist : path.resolve(here, "../src/app/fallback_page");
  const server = http.createServer((req, res) => {
    let file = path.join(dir, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dir, "index.html");
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

console.log(`load average at start: ${os.loadavg().map((l) => l.toFixed(1)).join(" ")} on ${os.cpus().length} processors`);
const answers = [];
for (let i = 0; i < runs; i++) answers.push(await firstAnswer());
console.log(`exec → first answer from the page: median ${median(answers.map((a) => a.total)).toFixed(0)} ms ` +
  `(runs: ${answers.map((a) => a.total.toFixed(0)).join(", ")}; bridge round trip median ` +
  `${median(answers.map((a) => a.roundTrip)).toFixed(2)} ms)`);

const ours = [];
const peer = [];
const { server, url } = await servePage();
try {
  for (let i = 0; i < Math.min(runs, 3); i++) {
    ours.push(await measureIdle("palomir", [program]));
    // Drawn without the GPU like the program, so both render the same way.
    peer.push(await measureIdle("MiniBrowser", [miniBrowser, url], { WEBKIT_DISABLE_DMABUF_RENDERER: "1" }));
  }
} finally {
  server.close();
}
const ratio = (k) => (median(ours.map((m) => m[k])) / median(peer.map((m) => m[k]))).toFixed(2);
console.log(`idle memory, median: palomir distinct ${median(ours.map((m) => m.distinctMiB)).toFixed(1)} MiB ` +
  `(summed RSS ${median(ours.map((m) => m.rssMiB)).toFixed(1)}); MiniBrowser distinct ` +
  `${median(peer.map((m) => m.distinctMiB)).toFixed(1)} MiB (summed RSS ${median(peer.map((m) => m.rssMiB)).toFixed(1)}); ` +
  `ratio ${ratio("distinctMiB")} (summed RSS ${ratio("rssMiB")})`);
