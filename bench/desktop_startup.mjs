// Desktop start-up and idle memory against WebKitGTK's MiniBrowser showing the
// same page, each under a display of its own (run: node bench/desktop_startup.mjs
// [runs], 5 by default; build first). Both are started by WebKitWebDriver, which
// only reads the page: neither waits on it to load.
//  1. Start-up: from exec (the process's start time in /proc) to the moment the
//     page's scripts had run (its DOMContentLoaded, which follows the module
//     script that mounts the app), once the app is seen mounted. MiniBrowser gets
//     the page's address on its command line, so it loads at once as the program
//     does. For the program alone, the round trip of a command through the
//     bridge is printed too.
//  2. Idle memory, 8 s after the page mounted in a 1120 × 760 window, with the
//     page checked again afterwards: the distinct resident pages of the whole
//     program (the process and its WebKit processes; a library page they share
//     counts once; needs root) and the plain sum of their RSS. MiniBrowser is
//     sent to the page by the driver, so it holds that one page only.
// MiniBrowser reads the built page (web/dist) from a loopback server that sends
// each file's Content-Type; both draw without the GPU. After a warm-up pair,
// runs alternate (ours, MiniBrowser, then MiniBrowser, ours); each figure is the
// median of the per-run ratios. A page that does not mount, or asks for a file
// that is missing, ends the benchmark with its error.
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { program } from "../tests/e2e/harness.mjs";
import { DrivenBrowser } from "./lib/driven_browser.mjs";
import { SummaryRows, median, runBenchmark } from "./lib/figures.mjs";
import { servePage } from "./lib/page_server.mjs";
import { memoryOf, startedAtMs } from "./lib/process_memory.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 5);
const kIdleMs = 8000;  // settle time before memory is read
const kWindow = { width: 1120, height: 760 };  // the program's own window
const kRoundTrips = 100;  // bridge calls timed together
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// The program sets this itself: WebKit's GPU buffer path leaves a virtual display blank.
const noGpu = { WEBKIT_DISABLE_DMABUF_RENDERER: "1" };

function checkServed(page) {
  if (page.misses.length) throw new Error(`the page asked for files that are not there: ${page.misses.join(", ")}`);
}

// How each side is started and brought to the page, for a start-up run and
// for a memory run.
function sides(page) {
  // The program shows its own page at once, in its own window size.
  const ours = { launch: () => DrivenBrowser.start("palomir", program, [], { PALOMIR_WEBDRIVER: "1" }), open: async () => {} };
  return {
    palomir: { startUp: ours, memory: ours },
    MiniBrowser: {
      startUp: {
        launch: () => DrivenBrowser.start("MiniBrowser", miniBrowser, ["--automation", page.url], noGpu),
        open: (b) => b.switchTo(page.url),
      },
      memory: {
        launch: () => DrivenBrowser.start("MiniBrowser", miniBrowser, ["--automation"], noGpu),
        open: async (b) => {
          await b.setWindowSize(kWindow.width, kWindow.height);
          await b.navigate(page.url);
        },
      },
    },
  };
}

// Starts a side as `how` says, waits until its page mounted, and answers what
// `measure` answers; the side is stopped whatever happens.
async function onMountedPage(how, page, measure) {
  const b = await how.launch();
  try {
    await how.open(b);
    await b.waitMounted();
    checkServed(page);
    return await measure(b);
  } finally {
    await b.stop();
  }
}

function startUp(name, side, page) {
  return onMountedPage(side.startUp, page, async (b) => {
    const result = { ms: (await b.scriptsRanAtMs()) - startedAtMs(b.pid) };
    if (name === "palomir") {
      // The page's clock counts whole milliseconds: one call would read 0 or 1.
      result.roundTripMs = await b.executeAsync(`const t = performance.now();
        for (let i = 0; i < ${kRoundTrips}; i++) await window.__PALOMIR__.invoke("is_linux");
        return (performance.now() - t) / ${kRoundTrips};`);
    }
    return result;
  });
}

function idleMemory(name, side, page) {
  return onMountedPage(side.memory, page, async (b) => {
    await sleep(kIdleMs);
    const m = memoryOf(b.pid);
    await b.waitMounted();
    checkServed(page);
    console.log(`  ${name}: distinct resident ${m.distinctMiB.toFixed(1)} MiB, summed RSS ${m.rssMiB.toFixed(1)} MiB ` +
      `(RSS MiB: ${m.processes.join(", ")})`);
    return m;
  });
}

// Runs `measure` for both sides, alternated, after one warm-up pair; answers each side's results.
async function alternate(title, measure, side, page, warmUp) {
  const results = { palomir: [], MiniBrowser: [] };
  for (let i = warmUp ? 0 : 1; i <= runs; i++) {
    console.log(i ? `${title}, run ${i}:` : `${title}, warm-up, not counted:`);
    for (const name of i % 2 ? ["palomir", "MiniBrowser"] : ["MiniBrowser", "palomir"]) {
      const r = await measure(name, side[name], page);
      if (i) results[name].push(r);
      if (r.ms !== undefined) console.log(`  ${name}: ${r.ms.toFixed(0)} ms`);
    }
  }
  return results;
}

function compare(summary, figure, ours, peer, pick, unit, kind) {
  const o = median(ours.map(pick));
  const p = median(peer.map(pick));
  const ratio = median(ours.map((r, i) => pick(r) / pick(peer[i])));
  const digits = unit === "ms" ? 0 : 1;
  summary.add(figure, `${o.toFixed(digits)} ${unit}`, `MiniBrowser ${p.toFixed(digits)} ${unit}`, ratio,
    `${kind} ratio, lower is better`);
}

async function main() {
  const summary = new SummaryRows(runs);
  const page = await servePage(path.resolve(here, "../web/dist"));
  try {
    const side = sides(page);
    const up = await alternate("start-up", startUp, side, page, true);
    compare(summary, "desktop start-up, exec → page mounted", up.palomir, up.MiniBrowser, (r) => r.ms, "ms", "time");
    const roundTrip = median(up.palomir.map((r) => r.roundTripMs));
    console.log(`palomir's bridge: median round trip ${roundTrip.toFixed(3)} ms (mean of ${kRoundTrips} calls)`);
    summary.info("desktop bridge round trip", `${roundTrip.toFixed(3)} ms`, "time");

    const memory = await alternate("idle memory", idleMemory, side, page, false);
    compare(summary, "desktop idle memory, distinct pages", memory.palomir, memory.MiniBrowser, (m) => m.distinctMiB, "MiB", "memory");
    compare(summary, "desktop idle memory, summed RSS", memory.palomir, memory.MiniBrowser, (m) => m.rssMiB, "MiB", "memory");
  } finally {
    page.close();
  }
  summary.finish();
}

runBenchmark(main);
