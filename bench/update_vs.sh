#!/usr/bin/env bash
# Whole-process benchmark of `orv-update` against another build of it (for example the
# last one before a change of the engine), against the same release served by nginx on
# 127.0.0.1, in paired runs A B A B ...; each pair gives a ratio, so a change of the
# machine's load during the call moves both sides of a pair alike.
#
#   bench/update_vs.sh --peer PATH [--rounds N] [--mb N] [--keep]
#
# PATH is the other build's orv-update; ours is build/linux's (built if missing), and
# ours publishes the release. The game is `make_game.py mixed` (default 512 MiB in 2000
# files). Three cases, each side in folders of its own:
#   install   a fresh install into an empty folder (the last one's removal and a sync
#             are outside the timing)
#   uptodate  a run over the folder that install left, 3 N pairs (the run is short);
#             the server must serve no object meanwhile
#   update    release 1 to a release 2 with files changed, added and removed; each run
#             starts from a fresh copy (cp -a, outside the timing) of the release-1
#             folder that side installed
# One warm-up run of each side before each case fills the page cache; after it both
# sides' folders are checked once: the same game files as the source, the same stored
# manifest and the same state apart from the files' modification times. Prints medians
# of the wall and CPU times (user + system of the process), the pair ratios (ours /
# peer) as median with the lowest and highest pair, the peak resident memory, the bytes
# served for the update, and the machine's load average during the call.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/lib/nginx.sh
. "$ROOT/scripts/lib/nginx.sh"

rounds=7 mb=512 keep=0 peer=""
while [ $# -gt 0 ]; do
  case $1 in
    --peer) shift; peer=${1:?} ;;
    --rounds) shift; rounds=${1:?} ;;
    --mb) shift; mb=${1:?} ;;
    --keep) keep=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "update_vs.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$peer" ] || { echo "update_vs.sh: --peer PATH is needed" >&2; exit 2; }
[ -x "$peer" ] || { echo "update_vs.sh: $peer is not a program" >&2; exit 2; }
peer=$(cd "$(dirname "$peer")" && pwd)/$(basename "$peer")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-update-vs.XXXXXX")
cleanup() {
  nginx_stop
  if [ "$keep" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd "$ROOT" && cmake --preset linux >/dev/null &&
  cmake --build --preset linux -j"${ORV_JOBS:-6}" --target orv_update_cli orv_publish >/dev/null)
OURS=$ROOT/build/linux/tools/update_cli/orv-update
PUBLISH=$ROOT/build/linux/tools/publish/orv-publish
PUBKEY=$("$PUBLISH" keygen --out "$WORK/release.pem" 2>/dev/null)

echo "== generating a ${mb} MiB release of 2000 files and its next release"
python3 "$ROOT/scripts/lib/make_game.py" mixed "$WORK/release1" --mb "$mb" --files 2000 >/dev/null
cp -a "$WORK/release1" "$WORK/release2"
# Release 2: some files patched in a few places, some with bytes inserted in the middle
# (the chunks after the insert shift), some rewritten whole, some removed, some new.
python3 - "$ROOT/scripts/lib" "$WORK/release2" <<'PY'
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from make_game import Source, write

root = sys.argv[2]
src = Source(7)
paths = sorted(os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names)
counts = {"patched": 0, "inserted": 0, "rewritten": 0, "removed": 0, "added": 0}
moved = 0
for i, rel in enumerate(paths):
    path = os.path.join(root, rel)
    size = os.path.getsize(path)
    if i % 100 == 50:
        os.remove(path)
        counts["removed"] += 1
    elif i % 40 == 5 and size > 65536:
        data = bytearray(open(path, "rb").read())
        for _ in range(3):
            at = src.rng.randrange(0, size - 4096)
            data[at:at + 4096] = src.random(4096)
        open(path, "wb").write(bytes(data))
        counts["patched"] += 1
        moved += 3 * 4096
    elif i % 200 == 17:
        data = open(path, "rb").read()
        write(root, rel, data[:size // 2] + src.mixed(65536, 0.4) + data[size // 2:])
        counts["inserted"] += 1
        moved += 65536
    elif i % 150 == 99:
        write(root, rel, src.mixed(size, 0.4))
        counts["rewritten"] += 1
        moved += size
for n in range(20):
    size = int(2 ** src.rng.uniform(12, 22))
    write(root, "data/patch/new%02d.bin" % n, src.mixed(size, 0.4))
    counts["added"] += 1
    moved += size
print("   release 2: " + ", ".join("%d %s" % (v, k) for k, v in counts.items()) +
      "; %.1f MiB of new content" % (moved / 1048576))
PY
"$PUBLISH" release --key "$WORK/release.pem" --game "$WORK/release1" --out "$WORK/tree" --version 1 >/dev/null 2>&1
nginx_start "$WORK/tree"

python3 - "$OURS" "$peer" "$WORK" "$rounds" "$NGINX_URL" "$PUBKEY" "$PUBLISH" "$NGINX_PREFIX/logs/access.log" <<'PY'
import filecmp, os, shutil, statistics, subprocess, sys, time

ours, peer, work, rounds, url, pubkey, publish, access_log = sys.argv[1:]
rounds = int(rounds)
sides = {"ours": ours, "peer": peer}
loads = []

# Each run is timed by a small Python of its own: a child's peak resident set includes
# the memory of the process that started it (Linux keeps the high-water mark across
# exec; a run started by this driver read up to its size, 141 MiB). Peaks below the
# small one's own (about 13 MiB) read as that.
MEASURE = r"""
import os, subprocess, sys, time
with open(sys.argv[1], "wb") as err:
    start = time.monotonic()
    child = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=err)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
print(os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss)
"""

def run(program, folder):
    """One whole orv-update process: wall and CPU seconds, peak resident KiB."""
    loads.append(os.getloadavg()[0])
    err = os.path.join(work, "stderr.txt")
    out = subprocess.run([sys.executable, "-c", MEASURE, err, program, "--url", url, "--key", pubkey, folder],
                         check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    code, wall, cpu, peak = int(out[0]), float(out[1]), float(out[2]), int(out[3])
    if code != 0:
        sys.exit("%s failed (%d) on %s: %s" % (program, code, folder, open(err).read().strip()))
    return wall, cpu, peak

def served():
    """Lines and body bytes of the access log so far (nginx writes a line per request)."""
    time.sleep(0.3)
    lines = open(access_log).read().splitlines()
    return lines, sum(int(line.split()[3]) for line in lines)

def game_files(folder):
    out = set()
    for d, dirs, names in os.walk(folder):
        if d == folder and "launcher-data" in dirs:
            dirs.remove("launcher-data")
        out.update(os.path.relpath(os.path.join(d, n), folder) for n in names)
    return out

def state_without_mtimes(folder):
    # "f SIZE MTIME DIGEST PATH": the modification times differ from folder to folder.
    lines = open(os.path.join(folder, "launcher-data", "state.txt")).read().splitlines()
    return [" ".join(l.split(" ", 4)[:2] + l.split(" ", 4)[3:]) if l.startswith("f ") else l for l in lines]

def check_same(source, folders, what, version):
    expected = game_files(source)
    for folder in folders:
        files = game_files(folder)
        if files != expected:
            sys.exit("%s: %s has other files than the release (%s)" % (what, folder, sorted(files ^ expected)[:5]))
        _, mismatch, errors = filecmp.cmpfiles(source, folder, sorted(expected), shallow=False)
        if mismatch or errors:
            sys.exit("%s: %s differs from the release in %s" % (what, folder, (mismatch + errors)[:5]))
    a, b = folders
    if not filecmp.cmp(os.path.join(a, "launcher-data", "manifest.txt"),
                       os.path.join(b, "launcher-data", "manifest.txt"), shallow=False):
        sys.exit("%s: the stored manifests differ" % what)
    if state_without_mtimes(a) != state_without_mtimes(b):
        sys.exit("%s: the states differ (beyond modification times)" % what)
    print("   %s: both folders hold release %d exactly, same stored manifest and state" % (what, version))

times = {}
peaks = {}

def case(name, pairs, prepare, check=None):
    """Warm-up run of each side, then `pairs` pairs; prepare(side) gives a fresh folder."""
    times[name] = {side: {"wall": [], "cpu": []} for side in sides}
    peaks[name] = {}
    for rnd in range(pairs + 1):
        folders = {}
        for side, program in sides.items():
            folder = prepare(side)
            os.sync()
            wall, cpu, peak = run(program, folder)
            folders[side] = folder
            if rnd == 0:
                continue
            times[name][side]["wall"].append(wall)
            times[name][side]["cpu"].append(cpu)
            peaks[name][side] = max(peaks[name].get(side, 0), peak)
        if rnd == 0 and check:
            check(folders)
    r = [a / b for a, b in zip(times[name]["ours"]["wall"], times[name]["peer"]["wall"])]
    print("   %s: pair ratios (wall) %s" % (name, " ".join("%.2f" % x for x in r)))

def fresh(prefix):
    def prepare(side):
        folder = os.path.join(work, prefix + "-" + side)
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        return folder
    return prepare

release1, release2 = os.path.join(work, "release1"), os.path.join(work, "release2")
print("== install: %d pairs" % rounds)
case("install", rounds, fresh("install"),
     lambda f: check_same(release1, [f["ours"], f["peer"]], "install", 1))

print("== uptodate: %d pairs" % (3 * rounds))
mark, _ = served()
case("uptodate", 3 * rounds, lambda side: os.path.join(work, "install-" + side))
lines, _ = served()
objects = [l for l in lines[len(mark):] if " /objects/" in l or " /manifests/" in l]
if objects:
    sys.exit("uptodate: the server served %d objects or manifests" % len(objects))

for side in sides:
    os.rename(os.path.join(work, "install-" + side), os.path.join(work, "release1-" + side))
subprocess.run([publish, "release", "--key", os.path.join(work, "release.pem"), "--game", release2,
                "--out", os.path.join(work, "tree"), "--version", "2", "--allow-drop"],
               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def copy_of_release1(side):
    folder = os.path.join(work, "update-" + side)
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["cp", "-a", os.path.join(work, "release1-" + side), folder], check=True)
    return folder

print("== update: %d pairs" % rounds)
downloaded = {}
# The bytes of each side alone: one extra run each, outside the timing.
for side, program in sides.items():
    _, start = served()
    run(program, copy_of_release1(side))
    _, end = served()
    downloaded[side] = end - start
case("update", rounds, copy_of_release1, lambda f: check_same(release2, [f["ours"], f["peer"]], "update", 2))

def med(values):
    return statistics.median(values)

print()
print("orv-update, %d pairs (%d up to date) (ours: %s, peer: %s); load average %.1f to %.1f" % (
    rounds, 3 * rounds, ours, peer, min(loads), max(loads)))
print("| what | ours | peer | ratio (lowest to highest pair) |")
print("|---|---|---|---|")
labels = {"install": "fresh install", "uptodate": "up-to-date run", "update": "update 1 to 2"}
for name, label in labels.items():
    for what in ("wall", "cpu"):
        a, b = times[name]["ours"][what], times[name]["peer"][what]
        r = [x / y for x, y in zip(a, b)]
        print("| %s, %s time | %.3f s | %.3f s | %.2f (%.2f to %.2f) |" % (
            label, "CPU" if what == "cpu" else what, med(a), med(b), med(r), min(r), max(r)))
for name in ("install", "update"):
    print("| peak resident memory, %s | %d MiB | %d MiB | |" % (
        labels[name], peaks[name]["ours"] // 1024, peaks[name]["peer"] // 1024))
print("| bytes served for the update | %.1f MB | %.1f MB | %.3f |" % (
    downloaded["ours"] / 1e6, downloaded["peer"] / 1e6, downloaded["ours"] / downloaded["peer"]))
PY
