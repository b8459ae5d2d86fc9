// The page bridge against the command driver (run: node bench/page_bridge.mjs [runs], 5 by
// default; build first). The same commands, on the same folders, answered to the program's
// own page through its bridge and to palomir-cmd's standard output:
//  1. Listings of folders of 1,000, 10,000 and 100,000 empty files (`list_directory`). Ours:
//     from the page's invoke to its promise settled with the parsed entries, timed by the page's
//     clock. Peer: palomir-cmd kept running, from writing the command line to reading the
//     whole answer line (its start is not counted). Time ratio, lower is better.
//  2. A 16 MiB file written by `write_file_base64`, its base64 text made before the clock
//     starts: the page's invoke against the same line sent to palomir-cmd. Speed ratio,
//     higher is better. 1 and 64 MiB and an argument of 100,000 entries are printed beside
//     it, to show whether the cost grows linearly with the size.
// After a warm-up round, runs alternate (ours, palomir-cmd, then palomir-cmd, ours); each
// ratio is the median of the per-run ratios. Every answer is checked: the listing's count,
// first and last entries, the written file's bytes. A failed or refused call ends the
// benchmark with its error.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { program, waitFor } from "../tests/e2e/harness.mjs";
import { DrivenBrowser } from "./lib/driven_browser.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 5);
const cmdProgram = path.resolve(here, "../build/palomir-cmd");
const kListings = [1000, 10000, 100000];
const kWriteMiB = 16;
const kLinearityMiB = [1, 16, 64];
const kArgumentEntries = 100000;
const kCallMs = 300000;  // one call; before the bridge carried data, 100,000 entries took 7 s on a quiet machine
const MiB = 1024 * 1024;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const loadAverage = () => os.loadavg().map((l) => l.toFixed(2));
const fail = (text) => {
  throw new Error(text);
};

// A folder of `count` empty files named file-000000.txt upwards.
function folderOf(work, count) {
  const dir = path.join(work, `files-${count}`);
  fs.mkdirSync(dir);
  for (let i = 0; i < count; i++) fs.closeSync(fs.openSync(path.join(dir, fileName(i)), "w"));
  return fs.realpathSync(dir);
}
const fileName = (i) => `file-${String(i).padStart(6, "0")}.txt`;

// What both sides must have answered for a listing of `count` files.
function checkListing(count, got) {
  const expected = { count, first: fileName(0), last: fileName(count - 1) };
  if (Object.keys(expected).some((key) => got[key] !== expected[key]))
    fail(`a listing of ${count} files answered ${JSON.stringify(got)}`);
}

// palomir-cmd kept running: one call at a time, timed from writing its line to reading the
// whole answer line.
class CommandDriver {
  constructor(configHome) {
    this.child = spawn(cmdProgram, [], { env: { ...process.env, XDG_CONFIG_HOME: configHome }, stdio: ["pipe", "pipe", "pipe"] });
    this.chunks = [];
    this.waiting = null;
    this.nextId = 1;
    this.stderr = "";
    this.child.stderr.on("data", (d) => (this.stderr += d));
    this.child.stdout.on("data", (chunk) => this.#take(chunk));
  }

  #take(chunk) {
    for (;;) {
      const end = chunk.indexOf(10);
      if (end < 0) {
        this.chunks.push(chunk);
        return;
      }
      this.chunks.push(chunk.subarray(0, end));
      const line = Buffer.concat(this.chunks);
      this.chunks = [];
      chunk = chunk.subarray(end + 1);
      if (this.waiting && line.subarray(0, this.waiting.head.length).equals(this.waiting.head)) {
        const { resolve } = this.waiting;
        this.waiting = null;
        resolve({ ms: performance.now() - this.startedAt, line });
      }
    }
  }

  // Answers {ms, value}; the answer is parsed after the clock stopped.
  async call(cmd, args) {
    const id = this.nextId++;
    const text = JSON.stringify({ id, cmd, args }) + "\n";
    const answer = new Promise((resolve) => (this.waiting = { head: Buffer.from(`{"id":${id},"ok":`), resolve }));
    this.startedAt = performance.now();
    this.child.stdin.write(text);
    const timer = setTimeout(() => fail(`palomir-cmd did not answer ${cmd}: ${this.stderr}`), kCallMs);
    const { ms, line } = await answer;
    clearTimeout(timer);
    const parsed = JSON.parse(line.toString("utf8"));
    if (!parsed.ok) fail(`palomir-cmd refused ${cmd}: ${parsed.error}`);
    return { ms, value: parsed.value };
  }

  stop() {
    this.child.kill("SIGKILL");
  }
}

// The program's page: a call is started by one driver request and its outcome, timed by
// the page, collected by polling, so that no driver request waits for a slow answer.
class PageSide {
  constructor(browser) {
    this.browser = browser;
  }

  // Runs `invoke(name, args)` in the page, where `args` is a script expression; `summary`
  // is a function body over the value `v` whose result comes back instead of the value.
  async call(name, argsExpression, summary) {
    await this.browser.execute(`window.__bench = null;
      const args = ${argsExpression};
      const started = performance.now();
      window.__PALOMIR__.invoke(${JSON.stringify(name)}, args).then(
        (v) => { const ms = performance.now() - started; window.__bench = { ok: true, ms, summary: ((v) => { ${summary} })(v) }; },
        (e) => { window.__bench = { ok: false, error: String(e) }; });`);
    const outcome = await waitFor(`the page's ${name}`, () => this.browser.execute("return window.__bench"), kCallMs);
    if (!outcome.ok) fail(`the page's ${name} failed: ${outcome.error}`);
    return outcome;
  }
}

const listingSummary = "return { count: v.length, first: v[0]?.name, last: v.at(-1)?.name };";

// Base64 of `mib` MiB of random bytes, kept in the page as window.__payload[mib] and given to
// palomir-cmd as the same text; answers the bytes' digest.
async function payloadOf(browser, mib) {
  const bytes = crypto.randomBytes(mib * MiB);
  const text = bytes.toString("base64");
  // The driver carries a long argument slowly: the page receives it in pieces, untimed.
  const piece = 4 * MiB;
  await browser.execute(`window.__pieces = [];`);
  for (let at = 0; at < text.length; at += piece)
    await browser.driver.request("POST", `${browser.session}/execute/sync`,
      { script: "window.__pieces.push(arguments[0])", args: [text.slice(at, at + piece)] });
  await browser.execute(`window.__payload = window.__payload || {}; window.__payload[${mib}] = window.__pieces.join(""); window.__pieces = null;`);
  return { text, digest: crypto.createHash("sha256").update(bytes).digest("hex") };
}

function checkWritten(file, payload) {
  const digest = crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");
  if (digest !== payload.digest) fail(`${file} holds other bytes than were sent`);
  fs.rmSync(file);
}

// Runs `measure(side)` for both sides, alternated, after one warm-up round; answers each
// side's results.
async function alternate(title, measure) {
  const results = { palomir: [], "palomir-cmd": [] };
  for (let i = 0; i <= runs; i++) {
    const order = i % 2 ? ["palomir", "palomir-cmd"] : ["palomir-cmd", "palomir"];
    const line = [];
    for (const side of order) {
      const ms = await measure(side);
      if (i) results[side].push(ms);
      line.push(`${side} ${ms.toFixed(1)} ms`);
    }
    console.log(`${title}, ${i ? `run ${i}` : "warm-up, not counted"}: ${line.join(", ")}`);
  }
  return results;
}

const rows = [];
function compareTimes(figure, results) {
  const ours = median(results.palomir);
  const peer = median(results["palomir-cmd"]);
  const ratio = median(results.palomir.map((o, i) => o / results["palomir-cmd"][i]));
  const direction = "time ratio, lower is better";
  console.log(`${figure}: palomir ${ours.toFixed(1)} ms, palomir-cmd ${peer.toFixed(1)} ms; median of per-run ratios ${ratio.toFixed(3)} (${direction})`);
  rows.push([figure, `${ours.toFixed(1)} ms`, `palomir-cmd ${peer.toFixed(1)} ms`, ratio.toFixed(3), direction]);
}
function compareSpeeds(figure, bytes, results) {
  const speed = (ms) => bytes / 1e6 / (ms / 1000);
  const ours = speed(median(results.palomir));
  const peer = speed(median(results["palomir-cmd"]));
  const ratio = median(results.palomir.map((o, i) => results["palomir-cmd"][i] / o));
  const direction = "speed ratio, higher is better";
  console.log(`${figure}: palomir ${ours.toFixed(1)} MB/s, palomir-cmd ${peer.toFixed(1)} MB/s; median of per-run ratios ${ratio.toFixed(3)} (${direction})`);
  rows.push([figure, `${ours.toFixed(1)} MB/s`, `palomir-cmd ${peer.toFixed(1)} MB/s`, ratio.toFixed(3), direction]);
}

async function main() {
  const loadAtStart = loadAverage();
  console.log(`load average at the start: ${loadAtStart.join(" ")} (${os.cpus().length} processors)`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-bench-bridge-"));
  let browser;
  let driver;
  try {
    const folders = Object.fromEntries(kListings.map((n) => [n, folderOf(work, n)]));
    fs.mkdirSync(path.join(work, "written"));
    const target = fs.realpathSync(path.join(work, "written"));
    driver = new CommandDriver(path.join(work, "cmd-config"));
    browser = await DrivenBrowser.start("palomir", program, [], { PALOMIR_WEBDRIVER: "1" });
    await browser.waitMounted();
    const page = new PageSide(browser);
    for (const dir of [...Object.values(folders), target]) {
      await driver.call("add_authorized_root", { path: dir });
      await page.call("add_authorized_root", `({ path: ${JSON.stringify(dir)} })`, "return v.id;");
    }
    const sides = {
      palomir: (name, args, summary) => page.call(name, `(${JSON.stringify(args)})`, summary),
      "palomir-cmd": (name, args) => driver.call(name, args),
    };

    for (const count of kListings) {
      const args = { rootId: folders[count] };
      const results = await alternate(`list ${count} files`, async (side) => {
        const r = await sides[side]("list_directory", args, listingSummary);
        const v = r.value;
        checkListing(count, r.summary ?? { count: v.length, first: v[0]?.name, last: v.at(-1)?.name });
        return r.ms;
      });
      compareTimes(`bridge answer, list ${count} files`, results);
    }

    const written = {};
    for (const mib of kLinearityMiB) {
      const payload = await payloadOf(browser, mib);
      let n = 0;
      const results = await alternate(`write ${mib} MiB`, async (side) => {
        const fileName = `w-${mib}-${n++}.bin`;
        const args = { rootId: target, fileName };
        const r = side === "palomir"
          ? await page.call("write_file_base64", `({ rootId: ${JSON.stringify(target)}, fileName: ${JSON.stringify(fileName)}, dataBase64: window.__payload[${mib}] })`, "return v.size;")
          : await driver.call("write_file_base64", { ...args, dataBase64: payload.text });
        checkWritten(path.join(target, fileName), payload);
        return r.ms;
      });
      written[mib] = results;
      await browser.execute(`delete window.__payload[${mib}]`);
    }
    compareSpeeds(`page → native, write_file_base64 ${kWriteMiB} MiB`, kWriteMiB * MiB, written[kWriteMiB]);
    for (const mib of kLinearityMiB) {
      const ms = median(written[mib].palomir);
      console.log(`page → native, ${mib} MiB: ${ms.toFixed(1)} ms, ${(mib * MiB / 1e6 / (ms / 1000)).toFixed(1)} MB/s`);
    }

    // An argument of many entries: a package of 100,000 bytes, each one a JSON number.
    const entries = await alternate(`argument of ${kArgumentEntries} entries`, async (side) => {
      const args = { data: Array.from({ length: kArgumentEntries }, (_, i) => i % 256), filename: "bench.deb" };
      const r = side === "palomir"
        ? await page.call("save_update_deb", `({ data: Array.from({ length: ${kArgumentEntries} }, (_, i) => i % 256), filename: "bench.deb" })`, "return v;")
        : await driver.call("save_update_deb", args);
      const file = r.summary ?? r.value;
      if (fs.statSync(file).size !== kArgumentEntries) fail(`${file} is not ${kArgumentEntries} bytes long`);
      fs.rmSync(file);
      return r.ms;
    });
    compareTimes(`page → native, argument of ${kArgumentEntries} entries`, entries);
  } finally {
    driver?.stop();
    await browser?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
  const loadAtEnd = loadAverage();
  console.log(`load average at the end: ${loadAtEnd.join(" ")}`);
  if (process.env.BENCH_SUMMARY) {
    fs.appendFileSync(process.env.BENCH_SUMMARY,
      rows.map((r) => [...r, runs, `${loadAtStart[0]}→${loadAtEnd[0]}`].join("\t") + "\n").join(""));
  }
}

main().catch((e) => {
  console.error(`FAILED: ${e.message}`);
  process.exit(1);
});
