#!/usr/bin/env bash
# Runs every benchmark in turn, each against its peers in the same run, and
# ends with one table of all their figures: figure, ours, peer, ratio, which
# way is better, runs, and the load average at the benchmark's start and end.
# Not part of the test command; build first (scripts/build.sh) and run it on a
# quiet machine, as root (the desktop memory reads other processes' page maps).
# A benchmark that fails stops the whole run with its error and a non-zero status.
#   bench/run.sh
#   RUNS=9 OPENS=10 FUZZ_SECONDS=600 bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH_SUMMARY=$(mktemp /tmp/palomir-bench-summary-XXXXXX)
export BENCH_SUMMARY
trap 'rm -f "$BENCH_SUMMARY"' EXIT

echo "== LAN transfer server, one stream"; bash bench/lan_transfer.sh
echo "== LAN transfer server beside slow-head peers"; bash bench/lan_slow_heads.sh
echo "== LAN transfer server beside a reopening peer, honest heads late"; bash bench/lan_churn.sh
echo "== HTTP client transfers"; bash bench/http_client.sh
echo "== local file services"; bash bench/file_services.sh
echo "== desktop start-up and idle memory"; node bench/desktop_startup.mjs "${RUNS:-5}"
echo "== page bridge"; node bench/page_bridge.mjs "${RUNS:-5}"
# The program built for the test cloud talks to its fixed port, which the end-to-end tests of
# every build tree share: the benchmark queues on their lock.
echo "== a phone's listing of a large folder"
flock /tmp/palomir-e2e-cloud-29831.lock node bench/phone_listing.mjs "${RUNS:-5}"
echo "== a folder of 100,000 files opened in the local panel: frame gaps and memory"
flock /tmp/palomir-e2e-cloud-29831.lock node bench/big_folder_page.mjs "${OPENS:-10}"
echo "== remote save over the LAN path"; bash bench/remote_save.sh
# Hundreds of busy threads lift the load average for minutes: this one comes last.
echo "== LAN transfer server, parallel downloads"; bash bench/lan_concurrency.sh
echo "== LAN request fuzzing"; bash bench/fuzz_lan.sh "${FUZZ_SECONDS:-60}"

echo "== summary"
python3 - "$BENCH_SUMMARY" <<'PY'
import sys
head = ["figure", "ours", "peer", "ratio", "direction", "runs", "load"]
rows = [head] + [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
for r in rows:
    print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())
PY
