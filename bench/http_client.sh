#!/usr/bin/env bash
# HTTP client transfers over loopback, not part of the test command. Build
# first (scripts/build.sh).
# Download: a cached 1 GiB file from nginx (a worker per core, sendfile) saved
# by download_url_to_path, against `curl -o /dev/null` (the client alone),
# `curl -o FILE` (the same job as ours) and `loopback_client --out FILE`
# (1 MiB reads written to a file). Every saved file is compared with the original.
# Upload: the same file sent by upload_local_file_to_url, `curl -T` and
# `loopback_client post` (sendfile) to loopback_receiver, a sink that reads
# 256 KiB at a time and drops them, so that the sink never limits the client.
# Our side is one palomir-cmd that stays up: its transfer is timed from the
# command sent to its answer, the process start left out as the program pays it
# once; curl's own %{time_total} and loopback_client's timing leave it out too.
# After a warm-up round, runs alternate (ours, peers, then peers, ours); each
# figure is the median of the per-run ratios. RUNS=5 and SIZE_MIB=1024 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/loopback.sh
bench_work palomir-http-bench
mkdir -p "$work/share" "$work/save" "$work/config" "$work/received"
big="$work/share/big.bin"
big_file "$big"
port=$(free_port)
start_nginx "$port" "$work/share"

driver_err="$work/driver.err"
coproc DRIVER { XDG_CONFIG_HOME="$work/config" exec "$cmd" 2>"$driver_err"; }
pids+=($DRIVER_PID)

# download_rate NAME: sets $rate, of one download by NAME.
download_rate() {
  local url="http://127.0.0.1:$port/big.bin" file="$work/save/$1.bin"
  case "$1" in
    palomir)
      timed_call download_url_to_path "{\"downloadUrl\":\"$url\",\"targetPath\":\"$file\"}"
      saved_rate "$seconds" "$file" ;;
    curl-null) curl_null_rate "$url" ;;
    curl-file) curl_file_rate "$url" "$file" ;;
    client) client_file_rate "$port" /big.bin "$file" ;;
  esac
}

echo "download of $bytes bytes, $runs alternated runs (bytes/s)"
: > "$work/dl"
for i in $(seq 0 "$runs"); do
  declare -A r=()
  for name in $(run_order "$i" palomir curl-null curl-file client); do download_rate "$name"; r[$name]=$rate; done
  record_run "$work/dl" "$i" palomir "${r[palomir]}" "curl -o /dev/null" "${r[curl-null]}" \
    "curl -o file" "${r[curl-file]}" "loopback_client -o file" "${r[client]}"
done
compare "$work/dl" 1 2 "HTTP download, transfer alone" "curl -o /dev/null" GB/s 1e9 speed
compare "$work/dl" 1 3 "HTTP download, transfer alone" "curl -o file" GB/s 1e9 speed
compare "$work/dl" 1 4 "HTTP download, transfer alone" "loopback_client -o file" GB/s 1e9 speed

# Once, untimed: what our upload sends is the file, byte for byte.
start_receiver "$work/received"
timed_call upload_local_file_to_url "{\"path\":\"$big\",\"uploadUrl\":\"http://127.0.0.1:$receiver_port/upload\"}"
cmp -s "$big" "$work/received/upload-1.bin" || die "the file that upload_local_file_to_url sent differs from the original"
rm -f "$work/received/upload-1.bin"
start_receiver  # the timed sink drops what it reads
sink="http://127.0.0.1:$receiver_port/upload"

# upload_rate NAME: sets $rate, of one upload by NAME.
upload_rate() {
  local out
  case "$1" in
    palomir)
      timed_call upload_local_file_to_url "{\"path\":\"$big\",\"uploadUrl\":\"$sink\"}"
      rate "$seconds" ;;
    curl)
      out=$(curl -sS -f -o /dev/null -H 'Expect:' -X POST -T "$big" -w '%{size_upload} %{time_total}' "$sink") ||
        die "curl -T"
      expect_bytes "curl -T" "${out%% *}" "$bytes"
      rate "${out#* }" ;;
    client)
      out=$("$client" post "$receiver_port" "$big" /upload) || die "loopback_client post"
      rate "$(awk '{ print $3 - $2 }' <<<"$out")" ;;
  esac
}

echo "upload of $bytes bytes, $runs alternated runs (bytes/s)"
: > "$work/ul"
for i in $(seq 0 "$runs"); do
  declare -A r=()
  for name in $(run_order "$i" palomir curl client); do upload_rate "$name"; r[$name]=$rate; done
  record_run "$work/ul" "$i" palomir "${r[palomir]}" "curl -T" "${r[curl]}" "loopback_client" "${r[client]}"
done
compare "$work/ul" 1 2 "HTTP upload, transfer alone" "curl -T" GB/s 1e9 speed
compare "$work/ul" 1 3 "HTTP upload, transfer alone" "loopback_client (sendfile)" GB/s 1e9 speed
bench_finish
