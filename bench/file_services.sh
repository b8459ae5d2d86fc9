#!/usr/bin/env bash
# Local file services, not part of the test command. Build first (scripts/build.sh).
# Listing: one folder of 100,000 files listed by list_directory through
# palomir-cmd, against `ls -l` of the same folder and against
# `find -printf | sort` (one stat per file, names sorted: the closer peer).
# Thumbnail: a 24-megapixel JPEG made a 240 × 180 preview by
# read_file_thumbnail_data_url, against `vipsthumbnail -s 240x180`.
# Every side runs as a fresh process, so each time includes its start; after a
# warm-up run, runs alternate (ours, peers, then peers, ours). Prints each
# side's median time and peak memory and the medians of the per-run ratios.
# RUNS=7 and FILES=100000 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
cmd="$PWD/build/palomir-cmd"
measure="$PWD/build/bench/measure_run"
for built in "$cmd" "$measure"; do
  [ -x "$built" ] || { echo "$built is missing: build first (scripts/build.sh)" >&2; exit 1; }
done
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail missing (scripts/setup.sh)" >&2; exit 1; }

work="$(mktemp -d /tmp/palomir-bench-files-XXXXXX)"
trap 'rm -rf "$work"' EXIT

RUNS="${RUNS:-7}" FILES="${FILES:-100000}" WORK="$work" CMD="$cmd" MEASURE="$measure" python3 - <<'PY'
import json, os, statistics, subprocess, sys

runs, files = int(os.environ["RUNS"]), int(os.environ["FILES"])
work, cmd, measure = os.environ["WORK"], os.environ["CMD"], os.environ["MEASURE"]
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), LC_ALL="C.UTF-8")
env.pop("APPDATA", None)

def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[:3]

def fail(text):
    sys.exit(f"FAILED: {text}")

load_at_start = load_average()
print(f"load average at the start: {' '.join(load_at_start)} ({os.cpu_count()} processors)")

def run(argv, stdin_text=None):
    """Wall seconds and peak resident kilobytes of one run of argv."""
    stdin_path = os.path.join(work, "stdin.jsonl")
    with open(stdin_path, "w") as f:
        f.write(stdin_text or "")
    # A child's peak memory counts that of the process it was forked from: the
    # launcher is a small static program, not this interpreter.
    done = subprocess.run([measure, stdin_path, *argv], env=env, capture_output=True)
    out = done.stdout.split()
    if done.returncode != 0 or len(out) != 3 or out[2] != b"0":
        fail(f"{' '.join(argv)} ended with {out[2:] or done.returncode}: {done.stderr.decode()[-500:]}")
    return float(out[0]), int(out[1])

def script(*calls):
    return "".join(json.dumps({"id": i, "cmd": c, "args": a}) + "\n" for i, (c, a) in enumerate(calls))

def answers(text):
    """The driver's answers to the calls of one script, which must all succeed."""
    out = subprocess.run([cmd], input=text.encode(), capture_output=True, env=env).stdout.decode().splitlines()
    found = [json.loads(line) for line in out if line.startswith("{")]
    for answer in found:
        if not answer.get("ok"):
            fail(f"palomir-cmd refused a call: {json.dumps(answer, ensure_ascii=False)[:300]}")
    return found

rows = []

def compare(title, ours, peers):
    """Runs ours and each peer alternately, after one warm-up round; prints
    the medians and keeps the summary rows."""
    sides = [("palomir", ours), *peers]
    results = {name: [] for name, _ in sides}
    for i in range(runs + 1):
        for name, measure in (sides if i % 2 else sides[::-1]):
            result = measure()
            if i:
                results[name].append(result)
    ours_runs = results["palomir"]
    for name, _ in peers:
        for what, index, unit, scale in (("time", 0, "ms", 1000), ("peak memory", 1, "MiB", 1 / 1024)):
            o = statistics.median(r[index] for r in ours_runs) * scale
            t = statistics.median(r[index] for r in results[name]) * scale
            ratio = statistics.median(a[index] / b[index] for a, b in zip(ours_runs, results[name]))
            direction = f"{'time' if index == 0 else 'memory'} ratio, lower is better"
            print(f"{title}, {what}: palomir {o:.1f} {unit}, {name} {t:.1f} {unit}; "
                  f"median of per-run ratios {ratio:.3f} ({direction})")
            rows.append([f"{title}, {what}", f"{o:.1f} {unit}", f"{name} {t:.1f} {unit}", f"{ratio:.3f}", direction])

# Listing
share = os.path.join(work, "share")
os.makedirs(share)
for i in range(files):
    os.close(os.open(os.path.join(share, f"file-{i:06d}.txt"), os.O_CREAT | os.O_WRONLY, 0o644))
root = os.path.realpath(share)
listing = script(("add_authorized_root", {"path": root}), ("list_directory", {"rootId": root}))
if len(answers(listing)[-1]["value"]) != files:
    fail("the listing is incomplete")
find_sort = f"set -o pipefail; find {share} -mindepth 1 -maxdepth 1 -printf '%f\\t%y\\t%s\\t%T@\\n' | LC_ALL=C sort"
compare(f"list {files} files", lambda: run([cmd], listing),
        [("ls -l", lambda: run(["ls", "-l", share])), ("find|sort", lambda: run(["bash", "-c", find_sort]))])

# Thumbnail
pics = os.path.join(work, "pics")
os.makedirs(pics)
big = os.path.join(pics, "big.jpg")
noise = os.path.join(work, "noise.v")
subprocess.run(["vips", "gaussnoise", noise, "6000", "4000", "--mean", "128", "--sigma", "50"], check=True)
subprocess.run(["vips", "colourspace", noise, big + "[Q=90]", "srgb"], check=True)
proot = os.path.realpath(pics)
thumb = script(("add_authorized_root", {"path": proot}),
               ("read_file_thumbnail_data_url", {"rootId": proot, "relativePath": "big.jpg"}))
if not answers(thumb)[-1]["value"].startswith("data:image/"):
    fail("the thumbnail is not an image")
png = os.path.join(work, "peer.png")
compare("thumbnail 6000x4000 JPEG", lambda: run([cmd], thumb),
        [("vipsthumbnail", lambda: run(["vipsthumbnail", big, "-s", "240x180", "-o", png]))])

load_at_end = load_average()
print(f"load average at the end: {' '.join(load_at_end)}")
with open(os.environ.get("BENCH_SUMMARY") or os.devnull, "a") as summary:
    for row in rows:
        summary.write("\t".join([*row, str(runs), f"{load_at_start[0]}→{load_at_end[0]}"]) + "\n")
PY
