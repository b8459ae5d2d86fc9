// What the user sees and what the program holds while a folder of 100,000 files opens in the
// local panel (run: node bench/big_folder_page.mjs [opens], 10 by default, under the test
// cloud's lock as bench/run.sh does, as root: the memory reads other processes' page maps;
// build first). The program built for the test cloud (palomir-e2e), signed in with a folder
// shared whose subfolder holds 100,000 empty files, shows the shared folder's top level; the
// benchmark clicks the subfolder's tile, waits for its first tiles, and goes back up, `opens`
// times. Two figures, each beside its goal:
//  1. The longest gap between two frames of the page (requestAnimationFrame's times in the
//     real window) from the click until the tiles have been shown for a moment, the longest
//     of all opens (goal: 100 ms at most).
//     The longest gap of the idle page over a few seconds is printed beside it.
//  2. Resident memory of all the program's processes (the UI process and WebKit's), read a
//     moment after going back up: where it settled, the median of the later half of the
//     opens, against the first open (goal: 30 MiB at most above it). The page's collector
//     runs when the page allocates, not when a listing is let go, so each reading lands
//     before or after a collection and two readings in a row differ by a listing's worth;
//     the median of several says where it settles, and every reading is printed. The lowest
//     of the later half is printed beside it: near open 1's, it shows that nothing keeps the
//     folders left behind once a collection has run.
import { waitFor } from "../tests/e2e/harness.mjs";
import { kFiles, fileName, startBigFolderDesktop } from "./lib/big_folder_desktop.mjs";
import { SummaryRows, median, runBenchmark } from "./lib/figures.mjs";
import { memoryOf } from "./lib/process_memory.mjs";

const opens = Number(process.argv[2] ?? 10);
const kShowMs = 120000;    // one opening of the folder on a loaded machine
const kShownFramesMs = 500;  // frames still watched after the first tiles showed
const kSettleMs = 8000;    // for the page's collector and allocator to give back the folder after going back up
const kIdleWatchMs = 3000; // frames watched with nothing happening, before the first open
const kGapGoalMs = 100;
const kMemoryGoalMiB = 30;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page notes every frame's time from now until stopFrames().
const watchFrames = `window.__frames = []; window.__watching = true;
  const tick = (t) => { window.__frames.push(t); if (window.__watching) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;
const stopFrames = `window.__watching = false;
  const f = window.__frames; let gap = 0;
  for (let i = 1; i < f.length; i++) gap = Math.max(gap, f[i] - f[i - 1]);
  return { gap, frames: f.length };`;

const tileNames = (app) => app.execute(
  "return [...document.querySelectorAll('.entry-card .entry-name')].slice(0, 2).map((e) => e.textContent)");

async function openAndLeave(app) {
  await waitFor("the subfolder's tile", async () => (await tileNames(app)).includes("camera"), kShowMs);
  await app.execute(watchFrames);
  await app.execute(
    "[...document.querySelectorAll('.entry-card')].find((card) => card.textContent.includes('camera')).click()");
  await waitFor("the folder's first tiles", async () => (await tileNames(app))[0] === fileName(0), kShowMs);
  await sleep(kShownFramesMs);
  const frames = await app.execute(stopFrames);
  const more = await app.execute("return document.querySelector('.load-more')?.textContent");
  if (!more?.includes(String(kFiles - 60))) throw new Error(`the panel offers ${JSON.stringify(more)}`);
  await app.execute("document.querySelector('.go-parent').click()");
  await sleep(kSettleMs);
  return { ...frames, memory: memoryOf(app.pid) };
}

async function main() {
  const summary = new SummaryRows(opens);
  const { app, stop } = await startBigFolderDesktop({ name: "shared", filesAt: "camera" });
  try {
    // The same watch with nothing to do: what the machine's load alone makes of the frames.
    await app.execute(watchFrames);
    await sleep(kIdleWatchMs);
    const idle = await app.execute(stopFrames);
    console.log(`idle: longest frame gap ${idle.gap.toFixed(0)} ms over ${idle.frames} frames`);
    const before = memoryOf(app.pid);
    console.log(`before the first open: ${before.rssMiB.toFixed(0)} MiB resident (${before.processes.join(", ")})`);
    const results = [];
    for (let i = 1; i <= opens; i++) {
      const r = await openAndLeave(app);
      results.push(r);
      console.log(`open ${i}: longest frame gap ${r.gap.toFixed(0)} ms over ${r.frames} frames; after leaving `
        + `${r.memory.rssMiB.toFixed(0)} MiB resident, ${r.memory.distinctMiB.toFixed(0)} MiB distinct (${r.memory.processes.join(", ")})`);
    }
    const gap = Math.max(...results.map((r) => r.gap));
    summary.info("longest frame gap, the same page idle", `${idle.gap.toFixed(0)} ms`, "what the load alone does");
    summary.add(`longest frame gap, opening ${kFiles} files in the local panel`, `${gap.toFixed(0)} ms`,
      `goal ${kGapGoalMs} ms`, gap / kGapGoalMs, "against the goal, 1 at most");
    const first = results[0].memory.rssMiB;
    const later = results.slice(Math.ceil(results.length / 2)).map((r) => r.memory.rssMiB);
    const settled = median(later);
    const growth = settled - first;
    summary.add(`resident memory, opens ${opens - later.length + 1}-${opens} (median) against open 1 of ${kFiles} files`,
      `${growth >= 0 ? "+" : ""}${growth.toFixed(0)} MiB (${first.toFixed(0)} → ${settled.toFixed(0)}, highest ${Math.max(...later).toFixed(0)})`,
      `goal +${kMemoryGoalMiB} MiB`, Math.max(growth, 0) / kMemoryGoalMiB, "against the goal, 1 at most");
    const lowest = Math.min(...later);
    console.log(`the lowest of opens ${opens - later.length + 1}-${opens}: ${lowest.toFixed(0)} MiB, `
      + `${(lowest - first).toFixed(0)} MiB against open 1; the last open ${(later.at(-1) - first).toFixed(0)} MiB`);
    summary.info(`resident memory, the lowest of opens ${opens - later.length + 1}-${opens} against open 1`,
      `${lowest - first >= 0 ? "+" : ""}${(lowest - first).toFixed(0)} MiB (last open ${(later.at(-1) - first).toFixed(0)} MiB)`,
      "back to where open 1 left it once collected: nothing keeps the folders left");
  } finally {
    await stop();
  }
  summary.finish();
}

runBenchmark(main);
