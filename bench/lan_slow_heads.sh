#!/usr/bin/env bash
# LAN server beside peers that never finish their request head, over loopback;
# not part of the test command. Build first (scripts/build.sh).
# A cached 64 MiB file downloaded from our server (palomir-cmd --lan, one token
# per download) by build/bench/loopback_client, once while 300 other
# connections (SLOW_HEADS) send their heads one byte a second and are opened
# again whenever the server closes them (bench/lib/slow_heads.py), and once with
# the server to itself. Both come from 127.0.0.1, like the attackers: the
# server cannot tell them apart by address. The slow peers are started afresh
# for every attacked run and have held their connections for SETTLE_SECONDS
# before the download starts, so that they are the oldest connections, as in a
# standing attack.
# Figure: the attacked download's time against the lone one's (goal at most
# 1.5). After a warm-up round, runs alternate (attacked, alone, then alone,
# attacked); the figure is the median of the per-run ratios. RUNS=5 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/loopback.sh
source bench/lib/slow_heads.sh
bench_work palomir-slow-heads-bench
mkdir -p "$work/share" "$work/config"
big_file "$work/share/big64.bin" 64
start_lan_server
slow_heads="${SLOW_HEADS:-300}"
settle_seconds="${SETTLE_SECONDS:-3}"

stop_slow_heads() {
  kill "$slow_pid"
  wait "$slow_pid" 2>/dev/null || true
  # The server sees their connections end; give it a moment to let them go.
  sleep 0.5
}

# download_seconds RUN NAME: the time of one download of big64.bin; sets $seconds.
download_seconds() {
  local token="bench-slow-heads-$1-$2" out
  register download big64.bin "" "$token"
  out=$("$client" get "$lan_port" "/lan-transfer/$token") || die "the download ($2, run $1) failed"
  expect_bytes "the download ($2, run $1)" "${out%% *}" "$bytes"
  seconds=$(awk '{ printf "%.6f", $3 - $2 }' <<<"$out")
}

echo "a $bytes-byte download with $slow_heads slow-head connections open and without, $runs alternated runs"
for i in $(seq 0 "$runs"); do
  declare -A t=()
  for s in $(run_order "$i" attacked alone); do
    if [ "$s" = attacked ]; then
      start_slow_heads "$slow_heads"
      download_seconds "$i" "$s"
      stop_slow_heads
    else
      download_seconds "$i" "$s"
    fi
    t[$s]=$seconds
  done
  record_run "$work/times" "$i" "attacked s" "${t[attacked]}" "alone s" "${t[alone]}"
done
compare "$work/times" 1 2 "LAN 64 MiB download beside $slow_heads slow-head connections" "the same download alone" s 1 time
bench_finish
