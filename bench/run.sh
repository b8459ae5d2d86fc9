#!/usr/bin/env bash
# Runs every benchmark in turn, each against its peer in the same run; not part of
# the test command. Build first (scripts/build.sh). Figures move with the machine's
# load: each script prints the load average beside its ratios where it matters.
#   bench/run.sh            all of them (the LAN fuzzing for 60 s)
#   FUZZ_SECONDS=600 bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== LAN transfer server"; bash bench/lan_transfer.sh
echo "== HTTP client transfers"; bash bench/http_client.sh
echo "== local file services"; bash bench/file_services.sh
echo "== desktop start-up and idle memory"; node bench/desktop_startup.mjs
echo "== remote save over the LAN path"; bash bench/remote_save.sh
echo "== LAN request fuzzing"; bash bench/fuzz_lan.sh "${FUZZ_SECONDS:-60}"
