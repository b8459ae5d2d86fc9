# Shared pieces of the loopback benchmarks, sourced from the repository's top
# folder: a work folder removed on exit together with the servers started for
# the run, one cached random file, nginx, our LAN server through its driver,
# the two loopback peers, the load average, alternated run orders, medians of
# per-run ratios, and the rows of the summary table that bench/run.sh prints.
# Any failure ends the benchmark with its error and a non-zero status.

shopt -s inherit_errexit
runs="${RUNS:-5}"
size_mib="${SIZE_MIB:-1024}"
cmd="$PWD/build/palomir-cmd"
client="$PWD/build/bench/loopback_client"
receiver="$PWD/build/bench/loopback_receiver"
for built in "$cmd" "$client" "$receiver"; do
  [ -x "$built" ] || { echo "$built is missing: build first (scripts/build.sh)" >&2; exit 1; }
done

die() { echo "FAILED: $*" >&2; exit 1; }

load_average() { cut -d" " -f1-3 /proc/loadavg; }

pids=()
summary_rows=()
# bench_work PREFIX: makes $work under /tmp, prints the load average, and on
# exit stops every process in $pids and removes $work.
bench_work() {
  work="$(mktemp -d "/tmp/$1-XXXXXX")"
  chmod 755 "$work"  # nginx's workers read the share as another user
  trap bench_cleanup EXIT
  load_at_start=$(load_average)
  echo "load average at the start: $load_at_start ($(nproc) processors)"
}
bench_cleanup() {
  # A driver fed through descriptor 3 sees its input end.
  exec 3>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

# summary_row FIGURE OURS PEER RATIO DIRECTION: one row of the summary table,
# kept until bench_finish.
summary_row() {
  local IFS=$'\t'
  summary_rows+=("$*	$runs")
}

# bench_finish: prints the load average and this benchmark's rows, and adds
# them, with the load at start and end, to $BENCH_SUMMARY when bench/run.sh set it.
bench_finish() {
  local load_at_end row
  load_at_end=$(load_average)
  echo "load average at the end: $load_at_end"
  for row in "${summary_rows[@]}"; do
    echo "$row	${load_at_start%% *}→${load_at_end%% *}" >> "${BENCH_SUMMARY:-/dev/null}"
  done
}

# big_file PATH [MIB]: MIB (else $size_mib) MiB of random bytes, readable by
# all and cached; sets $bytes to its size.
big_file() {
  head -c "$(( ${2:-$size_mib} * 1024 * 1024 ))" /dev/urandom > "$1"
  chmod 644 "$1"
  cat "$1" > /dev/null
  bytes=$(stat -c %s "$1")
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return; sleep 0.1; done
  die "nothing answers on port $1"
}

# start_nginx PORT ROOT [SERVER-DIRECTIVES]: nginx at its best for large files
# (a worker per core, sendfile, full packets, connections to spare) serving
# ROOT on 127.0.0.1:PORT, its files under $work/nginx; returns once it answers.
start_nginx() {
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
worker_rlimit_nofile 8192;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
  sendfile on;
  tcp_nopush on;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$1 backlog=4096;
    root $2;
    ${3:-}
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  pids+=($!)
  nginx_pid=$!
  wait_port "$1"
}

# start_receiver [DIR]: the upload peer, writing into DIR or dropping what it
# reads; sets $receiver_port.
start_receiver() {
  local port_file
  port_file=$(mktemp "$work/receiver-XXXXXX")
  "$receiver" "$@" > "$port_file" &
  pids+=($!)
  for _ in $(seq 100); do receiver_port=$(head -1 "$port_file") && [ -n "$receiver_port" ] && return; sleep 0.1; done
  die "the loopback receiver did not start"
}

# start_lan_server: our LAN server, served by palomir-cmd --lan and fed through
# descriptor 3, with $work/share as its authorised folder; sets $lan_port,
# $lan_pid and $root.
start_lan_server() {
  mkfifo "$work/in"
  XDG_CONFIG_HOME="$work/config" "$cmd" --lan < "$work/in" > "$work/out" 2>"$work/err" &
  lan_pid=$!
  pids+=($lan_pid)
  exec 3>"$work/in"
  for _ in $(seq 50); do [ -s "$work/out" ] && break; sleep 0.1; done
  lan_port=$(head -1 "$work/out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["lanPort"])') ||
    die "palomir-cmd --lan did not start: $(cat "$work/err")"
  root=$(realpath "$work/share")
  echo "{\"id\":\"root\",\"cmd\":\"add_authorized_root\",\"args\":{\"path\":\"$root\"}}" >&3
  await_answers root
}

# await_answers ID...: waits for the driver's answer to each call ID; fails the
# bench on a refusal or when one is missing after 10 s.
await_answers() {
  local id line
  for id in "$@"; do
    for _ in $(seq 200); do
      line=$(grep -m1 -F "{\"id\":\"$id\",\"ok\":" "$work/out" || true)
      [ -n "$line" ] && break
      sleep 0.05
    done
    case "$line" in
      *'"ok":true'*) ;;
      '') die "no answer to $id from palomir-cmd: $(tail -3 "$work/out")" ;;
      *) die "palomir-cmd refused $id: $line" ;;
    esac
  done
}

# register DIRECTION RELATIVE-PATH EXTRA-JSON TOKEN...: one LAN transfer token
# each, registered as the page does, with a progress channel.
register() {
  local direction=$1 path=$2 extra=$3 token
  shift 3
  for token in "$@"; do
    echo "{\"id\":\"$token\",\"cmd\":\"register_lan_transfer_token\",\"args\":{\"registration\":{\"token\":\"$token\",\"direction\":\"$direction\",\"rootId\":\"$root\",\"relativePath\":\"$path\"$extra},\"onProgress\":{\"channel\":true}}}" >&3
  done
  await_answers "$@"
}

# timed_call COMMAND ARGS-JSON: sends one command to the driver that the
# benchmark runs as the coprocess DRIVER (its standard error in $driver_err) and
# sets $seconds, from sending the command to its answer; fails the bench when the
# command is refused. Log lines and progress records ({"id":N,"channel":…}) come
# before the answer.
call_id=0
timed_call() {
  local line start
  call_id=$((call_id + 1))
  start=$EPOCHREALTIME
  echo "{\"id\":$call_id,\"cmd\":\"$1\",\"args\":$2}" >&"${DRIVER[1]}"
  while IFS= read -r -t 600 line <&"${DRIVER[0]}"; do
    case "$line" in "{\"id\":$call_id,\"ok\":"*) break ;; esac
  done
  case "$line" in
    *'"ok":true'*) seconds=$(awk -v a="$start" -v z="$EPOCHREALTIME" 'BEGIN { printf "%.6f", z - a }') ;;
    *) die "$1 failed: ${line:-no answer} $(cat "$driver_err")" ;;
  esac
}

# rate SECONDS: sets $rate, $bytes in SECONDS as bytes per second.
rate() { rate=$(awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / s }'); }

# saved_rate SECONDS FILE: sets $rate, once FILE proved equal to $big; removes FILE.
saved_rate() {
  cmp -s "$big" "$2" || die "$2 differs from the original"
  rm -f "$2"
  rate "$1"
}

# The download peers, each of $bytes from one address; each sets $rate.
# curl_null_rate URL: curl dropping what it reads.
curl_null_rate() {
  local out
  out=$(curl -sS -f -o /dev/null -w '%{size_download} %{time_total}' "$1") || die "curl -o /dev/null"
  expect_bytes "curl -o /dev/null" "${out%% *}" "$bytes"
  rate "${out#* }"
}
# curl_file_rate URL FILE: curl writing FILE, checked against $big.
curl_file_rate() {
  local out
  out=$(curl -sS -f -o "$2" -w '%{time_total}' "$1") || die "curl -o $2"
  saved_rate "$out" "$2"
}
# client_file_rate PORT PATH FILE: the loopback client writing FILE, checked against $big.
client_file_rate() {
  local out
  out=$("$client" get "$1" --out "$3" "$2") || die "loopback_client --out $3"
  saved_rate "$(awk '{ print $3 - $2 }' <<<"$out")" "$3"
}

# run_order I NAME...: the names in the order of run I: as given in odd runs,
# reversed in even ones (ours, peer, peer, ours …), so that neither side
# always runs on a cache or a CPU clock the other warmed.
run_order() {
  local i=$1
  shift
  if (( i % 2 )); then echo "$@"; else echo "$@" | tr ' ' '\n' | tac | tr '\n' ' '; fi
}

# The rate of a loopback_client line "BYTES START END", in bytes per second.
client_rate() { awk '{ if ($3 <= $2) exit 1; printf "%.0f\n", $1 / ($3 - $2) }' <<<"$1"; }

# expect_bytes WHAT GOT WANT: fails the bench when a transfer moved a wrong count.
expect_bytes() { [ "$2" = "$3" ] || die "$1 moved $2 bytes instead of $3"; }

# record_run FILE RUN NAME VALUE [NAME VALUE...]: prints the run's figures and
# appends its values as one line of FILE, in the order given. Run 0 warms the
# caches, the servers and the clock and is printed only.
record_run() {
  local file=$1 line="run $2:" values=""
  [ "$2" = 0 ] && { line="warm-up, not counted:"; file=/dev/null; }
  shift 2
  while [ $# -gt 0 ]; do
    line+=" $1 $2 "
    values+="${values:+ }$2"
    shift 2
  done
  echo "${line% }"
  echo "$values" >> "$file"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# column_median FILE COLUMN
column_median() { awk -v c="$2" '{print $c}' "$1" | median; }

# compare FILE COLUMN-OURS COLUMN-PEER FIGURE PEER UNIT DIVISOR DIRECTION:
# prints the medians of both columns (divided by DIVISOR, in UNIT) and the
# median of the per-run ratios ours/peer, and keeps the summary row. DIRECTION
# is "speed" (higher is better) or "time" or "memory" (lower is better).
compare() {
  local file=$1 a=$2 b=$3 figure=$4 peer=$5 unit=$6 divisor=$7 direction
  case "$8" in
    speed) direction="speed ratio, higher is better" ;;
    *) direction="$8 ratio, lower is better" ;;
  esac
  local ours theirs ratio
  ours=$(column_median "$file" "$a" | awk -v d="$divisor" '{printf "%.3g", $1 / d}')
  theirs=$(column_median "$file" "$b" | awk -v d="$divisor" '{printf "%.3g", $1 / d}')
  ratio=$(awk -v a="$a" -v b="$b" '{print $a / $b}' "$file" | median | xargs printf "%.3f")
  echo "$figure: palomir $ours $unit, $peer $theirs $unit; median of per-run ratios $ratio ($direction)"
  summary_row "$figure" "$ours $unit" "$peer $theirs $unit" "$ratio" "$direction"
}
