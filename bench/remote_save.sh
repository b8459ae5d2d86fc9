#!/usr/bin/env bash
# A remote save over the LAN path, not part of the test command. The other computer is a
# second LAN server (palomir-cmd --lan) sharing a cached 1 GiB file; this computer is a
# second palomir-cmd whose save_url_to_path_with_progress (the command a click on a remote
# file runs) writes it to disk, with its progress channel, from a one-time endpoint. The
# save is timed from the command sent to its answer (the file renamed complete), and the
# peers `curl -o /dev/null` and `curl -o FILE` (a real file beside the save's) on fresh
# endpoints by their own %{time_total}; runs alternate. Prints each run's bytes per second and
# the median ratios (goal 0.95 against /dev/null: the save writes a real file, that curl
# writes nothing; the second ratio shows what writing the file costs curl too).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/loopback.sh
bench_work palomir-remote-save-bench
mkdir -p "$work/peer/share" "$work/peer/config" "$work/here/config" "$work/save"
big="$work/peer/share/big.bin"
big_file "$big"
root=$(realpath "$work/peer/share")

# The other computer's LAN server, fed on descriptor 3.
mkfifo "$work/peer-in"
XDG_CONFIG_HOME="$work/peer/config" "$cmd" --lan < "$work/peer-in" > "$work/peer-out" 2>"$work/peer-err" &
pids+=($!)
exec 3>"$work/peer-in"
for _ in $(seq 50); do [ -s "$work/peer-out" ] && break; sleep 0.1; done
lan_port=$(head -1 "$work/peer-out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["lanPort"])')
echo "{\"cmd\":\"add_authorized_root\",\"args\":{\"path\":\"$root\"}}" >&3
register() {  # token
  echo "{\"cmd\":\"register_lan_transfer_token\",\"args\":{\"registration\":{\"token\":\"$1\",\"direction\":\"download\",\"rootId\":\"$root\",\"relativePath\":\"big.bin\",\"fileName\":\"big.bin\",\"totalSize\":$bytes},\"onProgress\":{\"channel\":true}}}" >&3
  for _ in $(seq 50); do grep -q "$1" "$work/peer-out" && return; sleep 0.05; done
  echo "registration of $1 failed"; cat "$work/peer-out"; exit 1
}

# This computer: one driver for all runs, written on descriptor 5 and read on descriptor 4,
# so the answer is seen the moment it is written.
mkfifo "$work/here-in" "$work/here-out"
XDG_CONFIG_HOME="$work/here/config" "$cmd" < "$work/here-in" > "$work/here-out" 2>"$work/here-err" &
pids+=($!)
exec 5>"$work/here-in" 4<"$work/here-out"

# save ID URL TARGET: prints the seconds from the command to its answer.
save() {
  local line t0 t1
  t0=$EPOCHREALTIME
  echo "{\"id\":$1,\"cmd\":\"save_url_to_path_with_progress\",\"args\":{\"downloadUrl\":\"$2\",\"targetPath\":\"$3\",\"authorization\":\"\",\"totalSize\":$bytes,\"onProgress\":{\"channel\":true}}}" >&5
  while IFS= read -r line <&4; do
    case "$line" in
      "{\"id\":$1,\"ok\":true"*) t1=$EPOCHREALTIME; break ;;
      "{\"id\":$1,\"ok\":false"*) echo "save failed: $line" >&2; exit 1 ;;
    esac
  done
  awk -v a="$t0" -v z="$t1" 'BEGIN { printf "%.6f", z - a }'
}
rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / s }'; }

echo "load average at the start: $(cut -d" " -f1-3 /proc/loadavg)"
echo "remote save of $bytes bytes over the LAN path, $runs alternated runs (bytes/s)"
: > "$work/runs"
for i in $(seq "$runs"); do
  rm -f "$work/save/"* "$work/save/".*.part 2>/dev/null || true
  token="bench-remote-save-$(printf %06d "$i")"
  register "$token"
  seconds=$(save "$i" "http://127.0.0.1:$lan_port/lan-transfer/$token" "$work/save/big.bin")
  [ "$i" = 1 ] && { cmp -s "$big" "$work/save/big.bin" || { echo "run $i: the saved file differs"; exit 1; }; }
  [ "$(stat -c %s "$work/save/big.bin")" = "$bytes" ] || { echo "run $i: the saved file is short"; exit 1; }
  token="bench-remote-curl-$(printf %06d "$i")"
  register "$token"
  curl_seconds=$(curl -s -f -o /dev/null -w '%{time_total}' "http://127.0.0.1:$lan_port/lan-transfer/$token")
  rm -f "$work/save/"*
  token="bench-remote-curl-file-$(printf %06d "$i")"
  register "$token"
  curl_file_seconds=$(curl -s -f -o "$work/save/curl.bin" -w '%{time_total}' "http://127.0.0.1:$lan_port/lan-transfer/$token")
  record_run "$work/runs" "$i" save "$(rate "$seconds")" curl-null "$(rate "$curl_seconds")" curl-file "$(rate "$curl_file_seconds")"
done
median_ratio "$work/runs" 1 2 'median ratio save/curl -o /dev/null:'
median_ratio "$work/runs" 1 3 'median ratio save/curl -o file:     '
echo "load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"
