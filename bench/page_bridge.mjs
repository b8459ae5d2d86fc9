// The page bridge against the command driver (run: node bench/page_bridge.mjs [runs], 5 by
// default; build first). The same commands, on the same folders, answered to the program's
// own page through its bridge and to palomir-cmd's standard output:
//  1. Listings of folders of 1,000, 10,000 and 100,000 empty files (`list_directory`), named in
//     ASCII, and of 10,000 and 100,000 named in mixed scripts (CJK, accented Latin, emoji). Ours:
//     from the page's invoke to its promise settled with the parsed entries, timed by the
//     page's clock. Peer: palomir-cmd kept running, from writing the command line to reading
//     the whole answer line. Time ratio, lower is better.
//  2. A 16 MiB file written by `write_file_base64`, its base64 text made before the clock
//     starts: the page's invoke against the same line sent to palomir-cmd. Speed ratio,
//     higher is better. 1 and 64 MiB and an argument of 100,000 entries are measured beside
//     it, to show whether the cost grows linearly with the size.
// After a warm-up round, runs alternate; each ratio is the median of the per-run ratios.
// Every answer is checked: the listing's count, first and last entries, the written file's
// bytes. A failed or refused call ends the benchmark with its error.
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { program, waitFor } from "../tests/e2e/harness.mjs";
import { CommandDriver } from "./lib/command_driver.mjs";
import { DrivenBrowser } from "./lib/driven_browser.mjs";
import { SummaryRows, alternate, median, runBenchmark } from "./lib/figures.mjs";

const runs = Number(process.argv[2] ?? 5);
const kListings = [
  { count: 1000, names: "ascii" }, { count: 10000, names: "ascii" }, { count: 100000, names: "ascii" },
  { count: 10000, names: "mixed" }, { count: 100000, names: "mixed" },
];
const kWriteMiB = [1, 16, 64];
const kSummaryWriteMiB = 16;
const kArgumentEntries = 100000;
// One call; 100,000 entries took 7 s on a quiet machine when answers were script.
const kCallMs = 300000;
const kDriverPieceBytes = 4 * 1024 * 1024;  // one WebDriver request's share of a long payload
const MiB = 1024 * 1024;
const SIDES = ["palomir", "palomir-cmd"];

// Names that lead with their number, so that every listing's order is the numbers' order.
const kMixedStems = ["家庭照片-春节", "résumé-été-Ça", "🎉派对-🎂", "Ñandú-São-Paulo", "写真フォルダ-東京", "отчёт-2024"];
const fileNames = {
  ascii: (i) => `file-${String(i).padStart(6, "0")}.txt`,
  mixed: (i) => `${String(i).padStart(6, "0")}-${kMixedStems[i % kMixedStems.length]}.txt`,
};

// A folder of `count` empty files named by `fileName`.
function folderOf(work, count, fileName) {
  const dir = path.join(work, `files-${count}-${fileName === fileNames.ascii ? "ascii" : "mixed"}`);
  fs.mkdirSync(dir);
  for (let i = 0; i < count; i++) fs.closeSync(fs.openSync(path.join(dir, fileName(i)), "w"));
  return fs.realpathSync(dir);
}

function checkListing(count, fileName, got) {
  const expected = { count, first: fileName(0), last: fileName(count - 1) };
  if (Object.keys(expected).some((key) => got[key] !== expected[key]))
    throw new Error(`a listing of ${count} files answered ${JSON.stringify(got)}`);
}

// The program's page. A call is started by one driver request and its outcome, timed by the
// page, is collected by polling, so that no driver request waits for a slow answer.
class PageSide {
  constructor(browser) {
    this.browser = browser;
  }

  // Runs invoke(name, args) in the page, `args` being a script expression; `summary` is a
  // function body over the value `v` whose result comes back instead of the value.
  async call(name, argsExpression, summary) {
    // The call starts in a task of its own: the request that starts it returns at once, while
    // the invoke's own work on a long argument (a 64 MiB write's text) can outlast one driver
    // request on a loaded machine. The page's clock times the same span either way.
    await this.browser.execute(`window.__bench = null;
      setTimeout(() => {
        const args = ${argsExpression};
        const started = performance.now();
        window.__PALOMIR__.invoke(${JSON.stringify(name)}, args).then(
          (v) => { const ms = performance.now() - started; window.__bench = { ok: true, ms, summary: ((v) => { ${summary} })(v) }; },
          (e) => { window.__bench = { ok: false, error: String(e) }; });
      }, 0);`);
    const outcome = await waitFor(`the page's ${name}`, () => this.browser.execute("return window.__bench"), kCallMs);
    if (!outcome.ok) throw new Error(`the page's ${name} failed: ${outcome.error}`);
    return outcome;
  }

  // Puts `text` in the page as window.__payload, in pieces: the driver carries a long
  // argument slowly, and this is not timed.
  async keep(text) {
    await this.browser.execute("window.__pieces = [];");
    for (let at = 0; at < text.length; at += kDriverPieceBytes) {
      await this.browser.execute("window.__pieces.push(arguments[0])", [text.slice(at, at + kDriverPieceBytes)]);
    }
    await this.browser.execute("window.__payload = window.__pieces.join(''); window.__pieces = null;");
  }
}

async function listings(summary, page, driver, work) {
  for (const { count, names } of kListings) {
    const fileName = fileNames[names];
    const rootId = folderOf(work, count, fileName);
    await driver.call("add_authorized_root", { path: rootId });
    await page.call("add_authorized_root", `(${JSON.stringify({ path: rootId })})`, "return v.id;");
    const title = `list ${count} files${names === "mixed" ? " of mixed scripts" : ""}`;
    const results = await alternate(runs, title, SIDES, async (side) => {
      if (side === "palomir") {
        const r = await page.call("list_directory", `(${JSON.stringify({ rootId })})`,
          "return { count: v.length, first: v[0]?.name, last: v.at(-1)?.name };");
        checkListing(count, fileName, r.summary);
        return r.ms;
      }
      const { ms, value } = await driver.call("list_directory", { rootId });
      checkListing(count, fileName, { count: value.length, first: value[0]?.name, last: value.at(-1)?.name });
      return ms;
    });
    summary.times(`bridge answer, ${title}`, SIDES, results);
  }
}

async function writes(summary, page, driver, work) {
  fs.mkdirSync(path.join(work, "written"));
  const rootId = fs.realpathSync(path.join(work, "written"));
  await driver.call("add_authorized_root", { path: rootId });
  await page.call("add_authorized_root", `(${JSON.stringify({ path: rootId })})`, "return v.id;");
  const perMiB = [];
  for (const mib of kWriteMiB) {
    const bytes = crypto.randomBytes(mib * MiB);
    const digest = crypto.createHash("sha256").update(bytes).digest("hex");
    const text = bytes.toString("base64");
    await page.keep(text);
    let n = 0;
    const results = await alternate(runs, `write ${mib} MiB`, SIDES, async (side) => {
      const target = `w-${mib}-${n++}.bin`;
      const { ms } = side === "palomir"
        ? await page.call("write_file_base64",
          `({ rootId: ${JSON.stringify(rootId)}, fileName: ${JSON.stringify(target)}, dataBase64: window.__payload })`,
          "return v.size;")
        : await driver.call("write_file_base64", { rootId, fileName: target, dataBase64: text });
      const file = path.join(rootId, target);
      if (crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex") !== digest)
        throw new Error(`${file} holds other bytes than were sent`);
      fs.rmSync(file);
      return ms;
    });
    if (mib === kSummaryWriteMiB) summary.speeds(`page → native, write_file_base64 ${mib} MiB`, SIDES, results, mib * MiB);
    perMiB.push(`${mib} MiB ${(median(results.palomir) / mib).toFixed(1)} ms/MiB`);
  }
  console.log(`page → native, the page's write time per MiB: ${perMiB.join(", ")}`);
}

// An argument of many entries: a package of 100,000 bytes, each one a JSON number.
async function longArgument(summary, page, driver) {
  const results = await alternate(runs, `argument of ${kArgumentEntries} entries`, SIDES, async (side) => {
    const { ms, summary: pagePath, value } = side === "palomir"
      ? await page.call("save_update_deb",
        `({ data: Array.from({ length: ${kArgumentEntries} }, (_, i) => i % 256), filename: "bench.deb" })`, "return v;")
      : await driver.call("save_update_deb",
        { data: Array.from({ length: kArgumentEntries }, (_, i) => i % 256), filename: "bench.deb" });
    const file = pagePath ?? value;
    if (fs.statSync(file).size !== kArgumentEntries) throw new Error(`${file} is not ${kArgumentEntries} bytes long`);
    fs.rmSync(file);
    return ms;
  });
  summary.times(`page → native, save_update_deb of ${kArgumentEntries} numbers`, SIDES, results);
}

async function main() {
  const summary = new SummaryRows(runs);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-bench-bridge-"));
  let browser;
  const driver = new CommandDriver(path.join(work, "cmd-config"), kCallMs);
  try {
    browser = await DrivenBrowser.start("palomir", program, [], { PALOMIR_WEBDRIVER: "1" });
    await browser.waitMounted();
    const page = new PageSide(browser);
    await listings(summary, page, driver, work);
    await writes(summary, page, driver, work);
    await longArgument(summary, page, driver);
  } finally {
    driver.stop();
    await browser?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
  summary.finish();
}

runBenchmark(main);
