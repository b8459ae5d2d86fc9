#!/usr/bin/env bash
# Installs what is missing, builds, and starts Palomir.
#   ./run.sh                the program, against the maker's cloud
#   ./run.sh --test-cloud   the program's second build against the test cloud on 127.0.0.1,
#                           with a seeded account and its own configuration folder
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
bash scripts/build.sh
if [ "${1:-}" != "--test-cloud" ]; then
  exec build/palomir "$@"
fi
shift
node tests/cloud/run_local.js &
cloud_pid=$!
trap 'kill "$cloud_pid" 2>/dev/null || true' EXIT
# The trial keeps its state apart from the product's.
export XDG_CONFIG_HOME="$PWD/build/test-cloud-config"
mkdir -p "$XDG_CONFIG_HOME"
build/tests/palomir-e2e "$@"
