#!/usr/bin/env bash
# Fuzzes whole LAN connections (head and body) for ten minutes (or $1 seconds)
# with libFuzzer, ASan and UBSan. Not part of the test command. New inputs grow
# build-fuzz/lan-corpus; a crash leaves its input in build-fuzz/ and ends this
# script non-zero — copy the input into tests/fuzz/corpus/lan_connection so that
# CI replays it from then on. BUILD_JOBS bounds the parallel compilations.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
load_at_start=$(cut -d" " -f1 /proc/loadavg)
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPALOMIR_FUZZ=ON -DPALOMIR_GUI=OFF >/dev/null
fi
cmake --build build-fuzz --target lan_fuzz -j "${BUILD_JOBS:-$(nproc)}"
mkdir -p build-fuzz/lan-corpus
cd build-fuzz
./tests/lan_fuzz lan-corpus ../tests/fuzz/corpus/lan_connection \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 2>&1 |
  tee lan_fuzz.log
executed=$(awk '/stat::number_of_executed_units/ { print $NF }' lan_fuzz.log)
echo -e "LAN request fuzzing\t$executed inputs, no crash in $seconds s\t-\t-\tfor information\t1\t$load_at_start→$(cut -d" " -f1 /proc/loadavg)" \
  >> "${BENCH_SUMMARY:-/dev/null}"
