#!/usr/bin/env bash
# LAN server throughput over loopback, one stream at a time; not part of the
# test command. Build first (scripts/build.sh).
# Download: a cached 1 GiB file fetched from our server (palomir-cmd --lan, one
# token per download), from nginx (a worker per core, sendfile) and from
# `python3 -m http.server`, by three clients: build/bench/loopback_client, which
# reads 1 MiB at a time and drops it (a client that is never the bottleneck),
# the same reading 64 KiB at a time (a buffer that stays in the processor's
# cache was faster from some servers on a loaded machine), and
# `curl -o /dev/null`, the everyday client.
# Upload: the same file POSTed to our server and to build/bench/loopback_receiver,
# which writes it to a file 256 KiB at a time as our server does, by
# loopback_client (sendfile) and by curl (-T, streamed). Every upload is compared
# with the original.
# After a warm-up round, runs alternate (ours, peers, then peers, ours); each
# figure is the median of the per-run ratios. RUNS=5 and SIZE_MIB=1024 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/loopback.sh
bench_work palomir-bench
mkdir -p "$work/share/in" "$work/received" "$work/config"
big="$work/share/big.bin"
big_file "$big"
start_lan_server

nginx_port=$(free_port)
start_nginx "$nginx_port" "$work/share"
py_port=$(free_port)
# The interpreter itself, not a launcher in front of it, so that $! is the server.
"$(python3 -c 'import sys; print(sys.executable)')" -m http.server "$py_port" --bind 127.0.0.1 --directory "$work/share" >/dev/null 2>&1 &
pids+=($!)
wait_port "$py_port"
start_receiver "$work/received"

# get_rate CLIENT URL-PATH PORT: bytes per second of one download of big.bin.
get_rate() {
  local out
  case "$1" in
    client | client64)
      local read_kib=1024
      [ "$1" = client64 ] && read_kib=64
      out=$("$client" get "$3" --read-kib "$read_kib" "$2") || die "loopback_client GET 127.0.0.1:$3$2"
      expect_bytes "GET 127.0.0.1:$3$2" "${out%% *}" "$bytes"
      client_rate "$out" ;;
    curl)
      out=$(curl -sS -f -o /dev/null -w '%{size_download} %{speed_download}' "http://127.0.0.1:$3$2") ||
        die "curl GET 127.0.0.1:$3$2"
      expect_bytes "curl GET 127.0.0.1:$3$2" "${out%% *}" "$bytes"
      echo "${out#* }" ;;
  esac
}

# download_rate SERVER CLIENT RUN
download_rate() {
  case "$1" in
    palomir)
      local token="bench-download-$3-$2"
      register download big.bin "" "$token"
      get_rate "$2" "/lan-transfer/$token" "$lan_port" ;;
    nginx) get_rate "$2" /big.bin "$nginx_port" ;;
    python) get_rate "$2" /big.bin "$py_port" ;;
  esac
}

echo "download of $bytes bytes, $runs alternated runs (bytes/s)"
: > "$work/dl"
for i in $(seq 0 "$runs"); do
  declare -A rate=()
  for c in client client64 curl; do
    for s in $(run_order "$i" palomir nginx python); do rate[$s-$c]=$(download_rate "$s" "$c" "$i"); done
  done
  record_run "$work/dl" "$i" palomir "${rate[palomir-client]}" nginx "${rate[nginx-client]}" \
    python "${rate[python-client]}" palomir/64K "${rate[palomir-client64]}" nginx/64K "${rate[nginx-client64]}" \
    python/64K "${rate[python-client64]}" palomir/curl "${rate[palomir-curl]}" nginx/curl "${rate[nginx-curl]}" \
    python/curl "${rate[python-curl]}"
done
compare "$work/dl" 1 2 "LAN download, loopback client 1 MiB reads" nginx GB/s 1e9 speed
compare "$work/dl" 1 3 "LAN download, loopback client 1 MiB reads" python GB/s 1e9 speed
compare "$work/dl" 4 5 "LAN download, loopback client 64 KiB reads" nginx GB/s 1e9 speed
compare "$work/dl" 4 6 "LAN download, loopback client 64 KiB reads" python GB/s 1e9 speed
compare "$work/dl" 7 8 "LAN download, curl" nginx GB/s 1e9 speed
compare "$work/dl" 7 9 "LAN download, curl" python GB/s 1e9 speed

# upload_rate SERVER CLIENT RUN: bytes per second of one upload of big.bin,
# checked against the original and then removed.
upload_rate() {
  local path port saved out
  case "$1" in
    palomir)
      local token="bench-upload-$3-$2"
      register upload in ",\"fileName\":\"up.bin\",\"transferId\":\"$token\",\"totalSize\":$bytes" "$token"
      path="/lan-transfer/$token" port=$lan_port saved="$work/share/in/up.bin" ;;
    receiver) path=/upload port=$receiver_port ;;
  esac
  case "$2" in
    client)
      out=$("$client" post "$port" "$big" "$path") || die "loopback_client POST to $1"
      client_rate "$out" ;;
    curl)
      out=$(curl -sS -f -o /dev/null -H 'Expect:' -X POST -T "$big" -w '%{size_upload} %{speed_upload}' \
        "http://127.0.0.1:$port$path") || die "curl POST to $1"
      expect_bytes "curl POST to $1" "${out%% *}" "$bytes"
      echo "${out#* }" ;;
  esac
  # The receiver numbers its files; each is removed once checked, so one is there.
  if [ "$1" = receiver ]; then saved=$(ls "$work"/received/upload-*.bin) || die "the receiver kept no file"; fi
  cmp -s "$big" "$saved" || die "the file uploaded to $1 by $2 differs from the original"
  rm -f "$saved"
}

echo "upload of $bytes bytes, $runs alternated runs (bytes/s)"
: > "$work/ul"
for i in $(seq 0 "$runs"); do
  declare -A rate=()
  for c in client curl; do
    for s in $(run_order "$i" palomir receiver); do rate[$s-$c]=$(upload_rate "$s" "$c" "$i"); done
  done
  record_run "$work/ul" "$i" palomir "${rate[palomir-client]}" receiver "${rate[receiver-client]}" \
    palomir/curl "${rate[palomir-curl]}" receiver/curl "${rate[receiver-curl]}"
done
compare "$work/ul" 1 2 "LAN upload, loopback client" receiver GB/s 1e9 speed
compare "$work/ul" 3 4 "LAN upload, curl" receiver GB/s 1e9 speed
bench_finish
