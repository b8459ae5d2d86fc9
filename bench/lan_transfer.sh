#!/usr/bin/env bash
# LAN server throughput over loopback, not part of the test command.
# Download: a cached 1 GiB file fetched with `curl -o /dev/null` from our server
# (palomir-cmd --lan), nginx (sendfile on) and `python3 -m http.server`,
# alternated run by run. Upload: 1 GiB POSTed by curl to our server and to a
# plain socket-to-file receiver made of socat and head. (curl streams the body
# with -T and -X POST; --data-binary would first read the whole file into memory.)
# Prints each run's bytes per second and the median ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/loopback.sh
bench_work palomir-bench
mkdir -p "$work/share" "$work/up" "$work/config"
big="$work/share/big.bin"
big_file "$big"

# Our server, driven through its JSON-lines driver.
mkfifo "$work/in"
XDG_CONFIG_HOME="$work/config" "$cmd" --lan < "$work/in" > "$work/out" 2>"$work/err" &
pids+=($!)
exec 3>"$work/in"
for _ in $(seq 50); do [ -s "$work/out" ] && break; sleep 0.1; done
lan_port=$(head -1 "$work/out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["lanPort"])')
root=$(realpath "$work/share")
echo "{\"cmd\":\"add_authorized_root\",\"args\":{\"path\":\"$root\"}}" >&3
register() {  # token direction relativePath extra-json
  echo "{\"cmd\":\"register_lan_transfer_token\",\"args\":{\"registration\":{\"token\":\"$1\",\"direction\":\"$2\",\"rootId\":\"$root\",\"relativePath\":\"$3\"$4},\"onProgress\":{\"channel\":true}}}" >&3
  for _ in $(seq 50); do grep -q "$1" "$work/out" && return; sleep 0.05; done
  echo "registration of $1 failed"; cat "$work/out"; exit 1
}

# nginx with sendfile on, serving the same folder.
nginx_port=$(free_port)
start_nginx "$nginx_port" "$work/share"

py_port=$(free_port)
python3 -m http.server "$py_port" --bind 127.0.0.1 --directory "$work/share" >/dev/null 2>&1 &
pids+=($!)
wait_port "$py_port"

speed_get() { curl -s -f -o /dev/null -w '%{speed_download}' "$1" || echo 0; }

echo "download of $bytes bytes, $runs alternated runs (bytes/s)"
: > "$work/dl"
for i in $(seq "$runs"); do
  token="bench-download-$(printf %06d "$i")"
  register "$token" download big.bin ""
  ours=$(speed_get "http://127.0.0.1:$lan_port/lan-transfer/$token")
  ngx=$(speed_get "http://127.0.0.1:$nginx_port/big.bin")
  py=$(speed_get "http://127.0.0.1:$py_port/big.bin")
  record_run "$work/dl" "$i" palomir "$ours" nginx "$ngx" python "$py"
done
median_ratio "$work/dl" 1 2 'median ratio palomir/nginx: '
median_ratio "$work/dl" 1 3 'median ratio palomir/python:'

# The upload peer: socat hands the socket itself (nofork) to a shell that skips the head,
# copies Content-Length bytes into a file with head -c, and answers 201.
cat > "$work/receive.sh" <<'RECV'
len=0
while IFS= read -r line; do
  line=${line%$'\r'}
  [ -z "$line" ] && break
  case "${line,,}" in content-length:*) len=${line#*:}; len=${len// /} ;; esac
done
head -c "$len" > "$RECV_FILE"
printf 'HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
RECV
socat_port=$(free_port)
RECV_FILE="$work/up/socat.bin" socat TCP-LISTEN:"$socat_port",reuseaddr,fork SYSTEM:"bash $work/receive.sh",nofork &
pids+=($!)
sleep 0.5

speed_post() { curl -s -f -o /dev/null -H 'Expect:' -X POST -T "$big" -w '%{speed_upload}' "$1" || echo 0; }
echo "upload of $bytes bytes, $runs alternated runs (bytes/s)"
: > "$work/ul"
mkdir -p "$work/share/in"
for i in $(seq "$runs"); do
  token="bench-upload-$(printf %08d "$i")"
  register "$token" upload in ",\"fileName\":\"up.bin\",\"transferId\":\"$token\",\"totalSize\":$bytes"
  ours=$(speed_post "http://127.0.0.1:$lan_port/lan-transfer/$token")
  cmp -s "$big" "$work/share/in/up.bin" || echo "run $i: the uploaded file differs"
  rm -f "$work/share/in/up.bin"
  peer=$(speed_post "http://127.0.0.1:$socat_port/")
  rm -f "$work/up/socat.bin"
  record_run "$work/ul" "$i" palomir "$ours" socat "$peer"
done
median_ratio "$work/ul" 1 2 'median ratio palomir/socat:'
