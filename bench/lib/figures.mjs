// Figures of the Node benchmarks as bench/run.sh's summary wants them: medians of per-run
// ratios, rows saying which way is better, and the load average at the start and end.
import fs from "node:fs";
import os from "node:os";

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export const loadAverage = () => os.loadavg().map((l) => l.toFixed(2));

// Runs `measure(side)` (→ milliseconds) for both sides after one warm-up round, alternated
// (ours, peer, then peer, ours), so that neither always runs on what the other warmed.
// Answers each side's times.
export async function alternate(runs, title, [ours, peer], measure) {
  const results = { [ours]: [], [peer]: [] };
  for (let i = 0; i <= runs; i++) {
    const line = [];
    for (const side of i % 2 ? [ours, peer] : [peer, ours]) {
      const ms = await measure(side);
      if (i) results[side].push(ms);
      line.push(`${side} ${ms.toFixed(1)} ms`);
    }
    console.log(`${title}, ${i ? `run ${i}` : "warm-up, not counted"}: ${line.join(", ")}`);
  }
  return results;
}

// The summary rows of one benchmark, printed as they are added and appended to
// $BENCH_SUMMARY (when bench/run.sh set it) by finish().
export class SummaryRows {
  constructor(runs) {
    this.runs = runs;
    this.rows = [];
    this.loadAtStart = loadAverage();
    console.log(`load average at the start: ${this.loadAtStart.join(" ")} (${os.cpus().length} processors)`);
  }

  // Times of ours against the peer's: the ratio ours/peer, lower is better.
  times(figure, [ours, peer], results) {
    const o = median(results[ours]);
    const p = median(results[peer]);
    const ratio = median(results[ours].map((t, i) => t / results[peer][i]));
    this.add(figure, `${o.toFixed(1)} ms`, `${peer} ${p.toFixed(1)} ms`, ratio, "time ratio, lower is better");
  }

  // The same times as speeds of moving `bytes`: the ratio ours/peer, higher is better.
  speeds(figure, [ours, peer], results, bytes) {
    const speed = (ms) => `${(bytes / 1e6 / (ms / 1000)).toFixed(1)} MB/s`;
    const ratio = median(results[ours].map((t, i) => results[peer][i] / t));
    this.add(figure, speed(median(results[ours])), `${peer} ${speed(median(results[peer]))}`, ratio,
      "speed ratio, higher is better");
  }

  // One row: ours and the peer as printed, the median of the per-run ratios and which way is
  // better.
  add(figure, ours, peer, ratio, direction) {
    console.log(`${figure}: ours ${ours}, ${peer}; median of per-run ratios ${ratio.toFixed(3)} (${direction})`);
    this.rows.push([figure, ours, peer, ratio.toFixed(3), direction]);
  }

  // A figure without a peer, kept in the table for information; the benchmark prints it in
  // its own words.
  info(figure, value, kind) {
    this.rows.push([figure, value, "-", "-", `${kind}, for information`]);
  }

  finish() {
    const loadAtEnd = loadAverage();
    console.log(`load average at the end: ${loadAtEnd.join(" ")}`);
    if (!process.env.BENCH_SUMMARY) return;
    fs.appendFileSync(process.env.BENCH_SUMMARY, this.rows
      .map((r) => [...r, this.runs, `${this.loadAtStart[0]}→${loadAtEnd[0]}`].join("\t") + "\n").join(""));
  }
}

// Runs a benchmark's `main`: a failed run prints its error and ends the process with status 1,
// so that bench/run.sh stops on it and no failed run is counted as a figure.
export function runBenchmark(main) {
  main().catch((e) => {
    console.error(`FAILED: ${e.message}`);
    process.exit(1);
  });
}
