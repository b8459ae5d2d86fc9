# Shared pieces of the loopback benchmarks, sourced from the repository's top
# folder: a work folder removed on exit together with the servers started for
# the run, one cached random file, free ports, an nginx serving a folder, and
# the per-run lines and medians that every benchmark prints.

runs="${RUNS:-5}"
size_mib="${SIZE_MIB:-1024}"
cmd="$PWD/build/palomir-cmd"
[ -x "$cmd" ] || { echo "build first (scripts/build.sh)"; exit 1; }

pids=()
# bench_work PREFIX: makes $work under /tmp and removes it, and stops every
# process in $pids, when the script exits.
bench_work() {
  work="$(mktemp -d "/tmp/$1-XXXXXX")"
  chmod 755 "$work"  # nginx's workers read the share as another user
  trap bench_cleanup EXIT
}
bench_cleanup() {
  # A driver fed through descriptor 3 sees its input end.
  exec 3>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

# big_file PATH: $size_mib MiB of random bytes, readable by all and cached;
# sets $bytes to its size.
big_file() {
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$1"
  chmod 644 "$1"
  cat "$1" > /dev/null
  bytes=$(stat -c %s "$1")
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return; sleep 0.1; done; }

# start_nginx PORT ROOT [SERVER-DIRECTIVES]: nginx with sendfile on serving ROOT
# on 127.0.0.1:PORT, its files under $work/nginx; returns once it answers.
start_nginx() {
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  sendfile on;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$1;
    root $2;
    ${3:-}
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  pids+=($!)
  wait_port "$1"
}

# record_run FILE RUN NAME VALUE [NAME VALUE...]: prints the run's figures and
# appends its values as one line of FILE, in the order given.
record_run() {
  local file=$1 line="run $2:" values=""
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

# median_ratio FILE COLUMN-A COLUMN-B LABEL: the median over the runs of A/B.
median_ratio() {
  awk -v a="$2" -v b="$3" '{print $a/$b}' "$1" | median | xargs printf "%s %.3f\n" "$4"
}
