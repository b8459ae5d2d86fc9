#!/usr/bin/env bash
# Installs what is missing, builds, and starts Palomir.
#   ./run.sh                the program, against the maker's cloud
#   ./run.sh --test-cloud   the program's second build against the test cloud on 127.0.0.1,
#                           with a seeded world (tests/cloud/try_it_world.js) and its own
#                           configuration folder
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
bash scripts/build.sh
if [ "${1:-}" != "--test-cloud" ]; then
  exec build/palomir "$@"
fi
shift
# The trial keeps its state, its page's storage and its files apart from the product's.
export XDG_CONFIG_HOME="$PWD/build/test-cloud-config"
export XDG_DATA_HOME="$PWD/build/test-cloud-data"
export PALOMIR_TRY_IT_DIR="$PWD/build/test-cloud-world"
export PALOMIR_CMD="$PWD/build/palomir-cmd"
export PALOMIR_E2E_UPDATE_KEY="$PWD/build/e2e-update-key.json"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$PALOMIR_TRY_IT_DIR"
# The end-to-end tests of every build tree use the same port under this lock: the trial holds
# it too, so neither takes the port from under the other.
cloud_port=${PALOMIR_E2E_CLOUD_PORT:-29831}
exec 9>"/tmp/palomir-e2e-cloud-$cloud_port.lock"
flock -n 9 || { echo "the test cloud's port $cloud_port is in use by end-to-end tests: try again once they end" >&2; exit 1; }
node tests/cloud/run_local.js 9>&- &
cloud_pid=$!
trap 'kill "$cloud_pid" 2>/dev/null || true' EXIT
# The world is seeded once its control address answers (it opens last).
control_port=$(( cloud_port + 1 ))
for _ in $(seq 300); do
  kill -0 "$cloud_pid" 2>/dev/null || { echo "the test cloud did not start" >&2; exit 1; }
  (exec 3<>"/dev/tcp/127.0.0.1/$control_port") 2>/dev/null && break
  sleep 0.1
done
# Its update is a stand-in: the program's sudo is one that installs nothing.
PATH="$PWD/tests/cloud/try_it_bin:$PATH" build/tests/palomir-e2e "$@" 9>&-
