#!/usr/bin/env bash
# A remote save over the LAN path, over loopback; not part of the test command.
# Build first (scripts/build.sh).
# The other computer is a second LAN server (palomir-cmd --lan) sharing a cached
# 1 GiB file; this computer is a palomir-cmd that stays up, whose
# save_url_to_path_with_progress (the command a click on a remote file runs)
# writes it to disk through its partial file, with its progress channel. The
# save is timed from the command sent to its answer, which comes once the file
# is complete on disk under its name.
# Peers, each on a fresh token of the same endpoint: `curl -o /dev/null` and
# build/bench/loopback_client reading 1 MiB at a time and dropping it (the goal
# is 0.95 against these: the save writes a real file, they write nothing), and
# `curl -o FILE` and `loopback_client --out FILE` (the same job as the save).
# curl's own %{time_total} and the client's own timing leave process start out.
# Every saved file is compared with the original, every dropped download's size
# checked. After a warm-up round, runs alternate (ours, peers, then peers,
# ours); each figure is the median of the per-run ratios. A last line shows
# what writing the file costs the loopback client alone. RUNS=5 and
# SIZE_MIB=1024 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/loopback.sh
bench_work palomir-remote-save-bench
mkdir -p "$work/share" "$work/config" "$work/here-config" "$work/save"
big="$work/share/big.bin"
big_file "$big"
start_lan_server

# This computer, apart from the other one's descriptor 3 so that closing it
# ends the other's input.
driver_err="$work/here.err"
coproc DRIVER { exec 3>&-; XDG_CONFIG_HOME="$work/here-config" exec "$cmd" 2>"$driver_err"; }
pids+=("$DRIVER_PID")

# save_rate NAME RUN: sets $rate, of one download by NAME on its own token.
save_rate() {
  local token="bench-remote-save-$2-$1" file="$work/save/$1.bin" out
  register download big.bin "" "$token"
  local url="http://127.0.0.1:$lan_port/lan-transfer/$token"
  case "$1" in
    palomir)
      timed_call save_url_to_path_with_progress \
        "{\"downloadUrl\":\"$url\",\"targetPath\":\"$file\",\"totalSize\":$bytes,\"onProgress\":{\"channel\":true}}"
      saved_rate "$seconds" "$file" ;;
    curl-null) curl_null_rate "$url" ;;
    curl-file) curl_file_rate "$url" "$file" ;;
    client-null)
      out=$("$client" get "$lan_port" "/lan-transfer/$token") || die "loopback_client"
      expect_bytes "loopback_client" "${out%% *}" "$bytes"
      rate=$(client_rate "$out") ;;
    client-file) client_file_rate "$lan_port" "/lan-transfer/$token" "$file" ;;
  esac
}

echo "remote save of $bytes bytes over the LAN path, $runs alternated runs (bytes/s)"
: > "$work/runs"
for i in $(seq 0 "$runs"); do
  declare -A r=()
  for name in $(run_order "$i" palomir curl-null client-null curl-file client-file); do
    save_rate "$name" "$i"
    r[$name]=$rate
  done
  record_run "$work/runs" "$i" palomir "${r[palomir]}" "curl -o /dev/null" "${r[curl-null]}" \
    "loopback_client" "${r[client-null]}" "curl -o file" "${r[curl-file]}" "loopback_client -o file" "${r[client-file]}"
done
compare "$work/runs" 1 2 "remote save over LAN" "curl -o /dev/null" GB/s 1e9 speed
compare "$work/runs" 1 3 "remote save over LAN" "loopback_client (drops)" GB/s 1e9 speed
compare "$work/runs" 1 4 "remote save over LAN" "curl -o file" GB/s 1e9 speed
compare "$work/runs" 1 5 "remote save over LAN" "loopback_client -o file" GB/s 1e9 speed
# What writing a real file costs a client that does nothing else: the share of
# the dropping peers' speed that a save can be expected to keep.
echo "loopback_client -o file against loopback_client dropping: median of per-run ratios" \
  "$(awk '{ print $5 / $3 }' "$work/runs" | median | xargs printf "%.3f") (speed ratio, higher is better)"
bench_finish
