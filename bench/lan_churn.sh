#!/usr/bin/env bash
# LAN server beside a peer that reopens its connections, over loopback; not
# part of the test command. Build first (scripts/build.sh).
# 300 connections (CHURN_PEERS) from 127.0.0.2 trickle their heads one byte a
# second and are opened again whenever the server closes one
# (bench/lib/slow_heads.py): more than the server's slots, so every reopened
# connection makes the server give one up. Beside them, an honest phone from
# 127.0.0.1 downloads a 1 MiB file with a fresh token, its head sent D ms after
# it connected (bench/lib/late_head_peer.py), TRIES times for each D of 0, 100,
# 250, 500 and 1000 ms; and the server's CPU (user + system, in cores) is read
# over CPU_SECONDS of the churn, beside the rate at which it reopens connections
# (the work the server is given).
# Figures: the honest downloads served with the head 500 ms late beside the
# churn against the same alone (goal: all of them), and the server's cores
# under the churn.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/loopback.sh
source bench/lib/slow_heads.sh
bench_work palomir-churn-bench
mkdir -p "$work/share" "$work/config"
big_file "$work/share/one.bin" 1
start_lan_server
churn_peers="${CHURN_PEERS:-300}"
tries="${TRIES:-10}"
cpu_seconds="${CPU_SECONDS:-5}"
settle_seconds="${SETTLE_SECONDS:-3}"
delays=(0 100 250 500 1000)

# served DELAY NAME: how many of $tries downloads with the head DELAY ms late
# were served whole; sets $served.
served() {
  local i token out
  served=0
  for i in $(seq "$tries"); do
    token="bench-churn-$2-$1-$i"
    register download one.bin "" "$token"
    out=$(python3 bench/lib/late_head_peer.py "$lan_port" "$1" "/lan-transfer/$token")
    if [ "$out" = "ok $bytes" ]; then served=$((served + 1)); else echo "  $2, head $1 ms late: $out"; fi
  done
}

# reopened_so_far: the reopening peer's count of connections opened again.
reopened_so_far() { grep '^reopened' "$work/slow.out" | tail -1 | cut -d" " -f2; }

# server_cores SECONDS: the LAN server's CPU over SECONDS, in cores, and the
# connections reopened meanwhile, per second; sets $cores and $reopen_rate.
server_cores() {
  local before after reopened_before
  before=$(awk '{ print $14 + $15 }' "/proc/$lan_pid/stat")
  reopened_before=$(reopened_so_far)
  sleep "$1"
  after=$(awk '{ print $14 + $15 }' "/proc/$lan_pid/stat")
  cores=$(awk -v a="$before" -v b="$after" -v t="$(getconf CLK_TCK)" -v s="$1" 'BEGIN { printf "%.2f", (b - a) / t / s }')
  reopen_rate=$(( ($(reopened_so_far) - reopened_before) / $1 ))
}

echo "honest downloads of $bytes bytes with a late head, $tries per delay, alone and beside $churn_peers reopening connections"
declare -A alone=() churned=()
for d in "${delays[@]}"; do served "$d" alone; alone[$d]=$served; done

start_slow_heads "$churn_peers" 127.0.0.2
server_cores "$cpu_seconds"
for d in "${delays[@]}"; do served "$d" churn; churned[$d]=$served; done
kill -0 "$slow_pid" 2>/dev/null || die "the reopening peer stopped: $(cat "$work/slow.out")"

for d in "${delays[@]}"; do
  echo "head ${d} ms late: served ${alone[$d]}/$tries alone, ${churned[$d]}/$tries beside the churn"
done
echo "server CPU under the churn: $cores cores, $reopen_rate connections reopened a second"
runs=$tries
summary_row "LAN honest downloads, head 500 ms late, beside $churn_peers reopening connections" \
  "${churned[500]}/$tries" "alone ${alone[500]}/$tries" \
  "$(awk -v a="${churned[500]}" -v b="${alone[500]}" 'BEGIN { printf "%.3f", b ? a / b : 0 }')" \
  "success ratio, higher is better"
runs=$cpu_seconds
summary_row "LAN server CPU beside $churn_peers reopening connections ($reopen_rate reopened/s)" "$cores cores" "-" "-" \
  "cores, lower is better"
bench_finish
