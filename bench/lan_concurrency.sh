#!/usr/bin/env bash
# LAN server under many downloads at once, over loopback; not part of the test
# command. Build first (scripts/build.sh).
# N parallel downloads of one cached 64 MiB file (N = 50 and 200; CLIENTS="50 200"),
# each with its own token, from our server (palomir-cmd --lan) and from nginx with
# a worker per core, sendfile and connections to spare. One loopback_client
# starts all N at the same moment, each reading 1 MiB at a time in its own thread.
# Figures: the total throughput (all bytes over the time until the last one
# arrived), the slowest download's time, and the server's peak resident memory
# (our process; nginx's master and workers together) and our thread count.
# After a warm-up round, runs alternate (ours, nginx, then nginx, ours); each
# figure is the median of the per-run ratios. RUNS=5 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/loopback.sh
bench_work palomir-concurrency-bench
mkdir -p "$work/share" "$work/config"
big_file "$work/share/big64.bin" 64
start_lan_server
nginx_port=$(free_port)
start_nginx "$nginx_port" "$work/share"

# The processes of a server: ours, or nginx's master and its workers.
server_pids() {
  case "$1" in
    palomir) echo "$lan_pid" ;;
    nginx) echo "$nginx_pid" $(pgrep -P "$nginx_pid") ;;
  esac
}

# A field of /proc/PID/status, summed over the PIDs, in its own unit.
status_sum() {
  local field=$1 p key value total=0
  shift
  for p in "$@"; do
    while read -r key value _; do [ "$key" = "$field:" ] && total=$((total + value)); done < "/proc/$p/status"
  done
  echo "$total"
}

# peak_threads PID OUT: writes the most threads PID had, sampled every 10 ms,
# to OUT when it is stopped.
peak_threads() {
  local most=0 now
  trap 'echo "$most" > "$2"; exit 0' TERM
  while :; do
    now=$(status_sum Threads "$1")
    ((now > most)) && most=$now
    sleep 0.01
  done
}

# download_all SERVER N RUN: N downloads at once; sets $throughput (bytes/s),
# $slowest (s), $peak_kib (resident memory) and $threads (ours).
download_all() {
  local server=$1 n=$2 paths=() out p sampler port
  if [ "$server" = palomir ]; then
    local tokens=()
    for p in $(seq "$n"); do tokens+=("bench-concurrent-$3-$n-$p"); done
    register download big64.bin "" "${tokens[@]}"
    for p in "${tokens[@]}"; do paths+=("/lan-transfer/$p"); done
    port=$lan_port
  else
    for p in $(seq "$n"); do paths+=(/big64.bin); done
    port=$nginx_port
  fi
  # Writing 5 resets the peak resident size (VmHWM) to the current one.
  for p in $(server_pids "$server"); do echo 5 > "/proc/$p/clear_refs"; done
  peak_threads "$(server_pids "$server" | cut -d' ' -f1)" "$work/threads" &
  sampler=$!
  out=$("$client" get "$port" "${paths[@]}") || { kill "$sampler"; die "$n downloads from $server"; }
  kill "$sampler"
  wait "$sampler" || true
  peak_kib=$(status_sum VmHWM $(server_pids "$server"))
  threads=$(cat "$work/threads")
  awk -v want="$bytes" '$1 != want { exit 1 }' <<<"$out" || die "a download from $server moved a wrong count of bytes"
  read -r throughput slowest < <(awk '{ total += $1; if ($3 > last) last = $3; if ($3 - $2 > slow) slow = $3 - $2 }
    END { printf "%.0f %.6f\n", total / last, slow }' <<<"$out")
}

for n in ${CLIENTS:-50 200}; do
  echo "$n downloads of $bytes bytes at once, $runs alternated runs"
  : > "$work/c$n"
  for i in $(seq 0 "$runs"); do
    declare -A r=()
    for s in $(run_order "$i" palomir nginx); do
      download_all "$s" "$n" "$i"
      r[$s]="$throughput $slowest $peak_kib $threads"
    done
    read -r pt ps pm pth <<<"${r[palomir]}"
    read -r nt ns nm _ <<<"${r[nginx]}"
    record_run "$work/c$n" "$i" "palomir B/s" "$pt" "nginx B/s" "$nt" "palomir slowest s" "$ps" \
      "nginx slowest s" "$ns" "palomir peak KiB" "$pm" "nginx peak KiB" "$nm" "palomir threads" "$pth"
  done
  compare "$work/c$n" 1 2 "LAN $n parallel downloads, total" nginx GB/s 1e9 speed
  compare "$work/c$n" 3 4 "LAN $n parallel downloads, slowest client" nginx s 1 time
  compare "$work/c$n" 5 6 "LAN $n parallel downloads, server peak memory" "nginx (all processes)" MiB 1024 memory
  most=$(awk '{ print $7 }' "$work/c$n" | sort -n | tail -1)
  echo "LAN $n parallel downloads: palomir at most $most threads"
  summary_row "LAN $n parallel downloads, our threads" "$most at most" "-" "-" "count, for information"
done
bench_finish
