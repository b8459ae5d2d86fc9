#!/usr/bin/env bash
# Local file services, not part of the test command.
# Listing: one folder of 100,000 files listed by list_directory through
# palomir-cmd against `ls -l` of the same folder. Thumbnail: a 24-megapixel JPEG
# made a 240 × 180 preview by read_file_thumbnail_data_url against
# `vipsthumbnail -s 240x180`. Both sides run as fresh processes, alternated run
# by run; prints each side's median time and peak memory, and the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
cmd="$PWD/build/palomir-cmd"
[ -x "$cmd" ] || { echo "build first (scripts/build.sh)"; exit 1; }
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail missing (scripts/setup.sh)"; exit 1; }

work="$(mktemp -d /tmp/palomir-bench-files-XXXXXX)"
trap 'rm -rf "$work"' EXIT

RUNS="${RUNS:-7}" FILES="${FILES:-100000}" WORK="$work" CMD="$cmd" python3 - <<'PY'
import json, os, statistics, subprocess, time

runs, files, work, cmd = int(os.environ["RUNS"]), int(os.environ["FILES"]), os.environ["WORK"], os.environ["CMD"]
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), LC_ALL="C.UTF-8")
env.pop("APPDATA", None)

# A child's peak memory counts the memory of whatever it was started from, so
# each measured program is started by a small helper process, not by this one.
MEASURE = """
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY); os.dup2(fd, 0)
null = os.open("/dev/null", os.O_WRONLY)
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.dup2(null, 1); os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
print(time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status))
"""

def run(argv, stdin_text=None):
    """Wall seconds and peak resident kilobytes of one run of argv."""
    stdin_path = os.path.join(work, "stdin.jsonl")
    with open(stdin_path, "w") as f:
        f.write(stdin_text or "")
    out = subprocess.run(["python3", "-c", MEASURE, stdin_path, *argv], env=env, capture_output=True,
                         check=True).stdout.split()
    assert out[2] == b"0", argv
    return float(out[0]), int(out[1])

def script(*calls):
    return "".join(json.dumps({"id": i, "cmd": c, "args": a}) + "\n" for i, (c, a) in enumerate(calls))

def compare(title, ours, theirs, peer_name):
    o, t = [], []
    for _ in range(runs):
        o.append(ours()); t.append(theirs())
    om, tm = statistics.median(x[0] for x in o), statistics.median(x[0] for x in t)
    orss, trss = max(x[1] for x in o), max(x[1] for x in t)
    print(f"{title}: palomir {om*1000:.1f} ms (peak {orss/1024:.1f} MB), {peer_name} {tm*1000:.1f} ms "
          f"(peak {trss/1024:.1f} MB), ratio {om/tm:.2f}x")

# Listing
share = os.path.join(work, "share")
os.makedirs(share)
for i in range(files):
    os.close(os.open(os.path.join(share, f"file-{i:06d}.txt"), os.O_CREAT | os.O_WRONLY, 0o644))
root = os.path.realpath(share)
listing = script(("add_authorized_root", {"path": root}), ("list_directory", {"rootId": root}))
out = subprocess.run([cmd], input=listing.encode(), capture_output=True, env=env).stdout.decode().splitlines()
assert len(json.loads(out[-1])["value"]) == files, "listing incomplete"
run(["ls", "-l", share]); run([cmd], listing)  # warm the caches
compare(f"list {files} files", lambda: run([cmd], listing), lambda: run(["ls", "-l", share]), "ls -l")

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
out = subprocess.run([cmd], input=thumb.encode(), capture_output=True, env=env).stdout.decode().splitlines()
assert json.loads(out[-1])["ok"], out[-1][:200]
png = os.path.join(work, "peer.png")
compare("thumbnail 6000x4000 JPEG", lambda: run([cmd], thumb),
        lambda: run(["vipsthumbnail", big, "-s", "240x180", "-o", png]), "vipsthumbnail")
PY
