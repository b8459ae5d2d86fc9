# The slow-head peers of the LAN benchmarks, sourced after bench/lib/loopback.sh
# once start_lan_server has run: bench/lib/slow_heads.py against our server.

# start_slow_heads COUNT [SOURCE]: COUNT connections from SOURCE (127.0.0.1 by
# default) trickling their heads, connected and held for $settle_seconds, so
# that they are the oldest connections, as in a standing attack; their output
# goes to $work/slow.out. Sets $slow_pid.
start_slow_heads() {
  python3 bench/lib/slow_heads.py "$lan_port" "$@" > "$work/slow.out" 2>&1 &
  slow_pid=$!
  pids+=($slow_pid)
  for _ in $(seq 200); do grep -q ready "$work/slow.out" && break; sleep 0.05; done
  grep -q ready "$work/slow.out" || die "the slow peers did not connect: $(cat "$work/slow.out")"
  sleep "$settle_seconds"
  kill -0 "$slow_pid" 2>/dev/null || die "the slow peers stopped: $(cat "$work/slow.out")"
}
