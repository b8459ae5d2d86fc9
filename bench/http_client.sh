#!/usr/bin/env bash
# HTTP client transfers over loopback, not part of the test command.
# Download: a cached 1 GiB file from nginx (sendfile on) saved to disk through
# the command download_url_to_path (palomir-cmd) and through `curl -o`.
# Upload: the same file sent with upload_local_file_to_url and with curl to an
# nginx location that answers 201 and drops the body. curl streams it with -T
# and -X POST (CURL_UPLOAD=data-binary uses --data-binary @file, which first
# reads the whole file into memory and fails where that memory is short).
# Runs alternate; prints each run's bytes per second and the median ratios.
# Each program is timed as a whole, start-up and exit included. For the upload
# the transfer alone is timed too: between the driver's "local-upload.start"
# and "local-upload.done" log lines, and curl's own %{time_total}: the driver's
# start-up weighs on a transfer this short, while the program pays it once.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/loopback.sh
bench_work palomir-http-bench
mkdir -p "$work/share" "$work/save" "$work/config"
chmod 755 "$work/share"
big="$work/share/big.bin"
big_file "$big"
port=$(free_port)
start_nginx "$port" "$work/share" 'client_max_body_size 0; location /upload { return 201; }'

now() { date +%s.%N; }
rate() { awk -v b="$bytes" -v a="$1" -v z="$2" 'BEGIN { printf "%.0f", b / (z - a) }'; }
call() {  # one command through the driver; fails the bench when it is refused
  local out
  out=$(echo "{\"id\":1,\"cmd\":\"$1\",\"args\":$2}" | XDG_CONFIG_HOME="$work/config" "$cmd" | grep '^{')
  case "$out" in *'"ok":true'*) ;; *) echo "$1 failed: $out"; exit 1 ;; esac
}

echo "load average at the start: $(cut -d" " -f1-3 /proc/loadavg)"
echo "download of $bytes bytes, $runs alternated runs (bytes/s)"
: > "$work/dl"
for i in $(seq "$runs"); do
  rm -f "$work/save/"*
  t0=$(now); call download_url_to_path "{\"downloadUrl\":\"http://127.0.0.1:$port/big.bin\",\"targetPath\":\"$work/save/ours.bin\"}"; t1=$(now)
  cmp -s "$big" "$work/save/ours.bin" || { echo "run $i: the saved file differs"; exit 1; }
  rm -f "$work/save/"*
  t2=$(now); curl -s -f -o "$work/save/curl.bin" "http://127.0.0.1:$port/big.bin"; t3=$(now)
  record_run "$work/dl" "$i" palomir "$(rate "$t0" "$t1")" curl "$(rate "$t2" "$t3")"
done
median_ratio "$work/dl" 1 2 'median ratio palomir/curl (download):'

# One upload through the driver; prints "<start> <done>" from the moments its
# two log lines arrived, or fails the bench when the upload is refused.
upload_through_driver() {
  local line start="" done="" ok=""
  while IFS= read -r line; do
    case "$line" in
      *local-upload.start*) start=$EPOCHREALTIME ;;
      *local-upload.done*) done=$EPOCHREALTIME ;;
      '{'*'"ok":true'*) ok=1 ;;
      '{'*) echo "upload_local_file_to_url failed: $line" >&2 ;;
    esac
  done < <(echo "{\"id\":1,\"cmd\":\"upload_local_file_to_url\",\"args\":{\"path\":\"$big\",\"uploadUrl\":\"http://127.0.0.1:$port/upload\"}}" |
             XDG_CONFIG_HOME="$work/config" "$cmd")
  [ -n "$ok" ] && [ -n "$start" ] && [ -n "$done" ] && echo "$start $done"
}

echo "upload of $bytes bytes, $runs alternated runs (bytes/s; whole program, then the transfer alone)"
: > "$work/ul"
for i in $(seq "$runs"); do
  t0=$(now); inner=$(upload_through_driver) || exit 1; t1=$(now)
  if [ "${CURL_UPLOAD:-stream}" = data-binary ]; then
    t2=$(now); curl_inner=$(curl -s -f -o /dev/null -w '%{time_total}' --data-binary @"$big" "http://127.0.0.1:$port/upload"); t3=$(now)
  else
    t2=$(now); curl_inner=$(curl -s -f -o /dev/null -w '%{time_total}' -H 'Expect:' -X POST -T "$big" "http://127.0.0.1:$port/upload"); t3=$(now)
  fi
  ours=$(rate "$t0" "$t1"); peer=$(rate "$t2" "$t3")
  ours_inner=$(rate $inner); peer_inner=$(rate 0 "$curl_inner")
  echo "run $i: palomir $ours ($ours_inner)  curl $peer ($peer_inner)"
  echo "$ours $peer $ours_inner $peer_inner" >> "$work/ul"
done
median_ratio "$work/ul" 1 2 'median ratio palomir/curl (upload):  '
median_ratio "$work/ul" 3 4 'median ratio palomir/curl (upload, transfer alone):'
echo "load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"
