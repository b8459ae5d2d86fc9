// Resident memory of a program made of several processes (a WebKit browser
// and its web and network processes), read from /proc.
import fs from "node:fs";

import { processTree } from "../../tests/e2e/harness.mjs";

// Adds the page frames resident in `pid` to `frames`, from /proc/<pid>/pagemap;
// only mappings that have resident pages are read. Needs root to see frames.
function addResidentFrames(pid, frames) {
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

// The program started as `pid` and its children: RSS summed over the
// processes, the distinct pages they hold together (a page shared by two of
// them counts once: what the program as a whole occupies), and each process's RSS.
export function memoryOf(pid) {
  let rss = 0;
  const frames = new Set();
  const processes = [];
  for (const p of processTree(pid)) {
    try {
      const r = Number(/^Rss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8"))[1]);
      rss += r;
      addResidentFrames(p, frames);
      processes.push(`${fs.readFileSync(`/proc/${p}/comm`, "utf8").trim()} ${Math.round(r / 1024)}`);
    } catch {
      // ended meanwhile
    }
  }
  // Without root the frame numbers read as 0: every page would count as one.
  if (frames.size < 2) throw new Error("no resident page could be read: run as root to read /proc/<pid>/pagemap");
  return { rssMiB: rss / 1024, distinctMiB: (frames.size * 4) / 1024, processes };
}

// The wall-clock time (ms) at which `pid` was started, to 10 ms: its start in
// clock ticks since boot, against the uptime read now (the boot time that
// /proc/stat gives is rounded to whole seconds).
export function startedAtMs(pid) {
  const now = Date.now();
  const uptimeMs = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  const clockTicks = 100;  // USER_HZ on Linux
  return now - uptimeMs + (ticks * 1000) / clockTicks;
}
