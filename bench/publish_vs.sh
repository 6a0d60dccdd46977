#!/usr/bin/env bash
# Whole-process benchmark of `orv-publish release` against another build of it (for
# example the last one before a codec or threading change), on the same generated folder
# and machine, in paired runs A B A B ...; each pair gives a ratio, so a change of the
# machine's load during the call moves both sides of a pair alike.
#
#   bench/publish_vs.sh --peer PATH [--rounds N] [--mb N] [--files N] [--keep]
#
# PATH is the other build's orv-publish; ours is build/linux's (built if missing). The
# folder is `make_game.py mixed` (default 512 MiB in 2000 files). Every run publishes
# version 1 into a fresh tree, removed again outside the timing. Prints medians of the
# wall and CPU times (user + system of the process), the pair ratios (ours / peer) as
# median with the lowest and highest pair, the peak resident memory and the bytes of the
# objects each side wrote.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
rounds=7 mb=512 files=2000 keep=0 peer=""
while [ $# -gt 0 ]; do
  case $1 in
    --peer) shift; peer=${1:?} ;;
    --rounds) shift; rounds=${1:?} ;;
    --mb) shift; mb=${1:?} ;;
    --files) shift; files=${1:?} ;;
    --keep) keep=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "publish_vs.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$peer" ] || { echo "publish_vs.sh: --peer PATH is needed" >&2; exit 2; }
[ -x "$peer" ] || { echo "publish_vs.sh: $peer is not a program" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-publish-bench.XXXXXX")
cleanup() { if [ "$keep" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi; }
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd "$ROOT" && cmake --preset linux >/dev/null &&
  cmake --build --preset linux -j"${ORV_JOBS:-6}" --target orv_publish >/dev/null)
OURS=$ROOT/build/linux/tools/publish/orv-publish
python3 "$ROOT/scripts/lib/make_game.py" mixed "$WORK/game" --mb "$mb" --files "$files" >/dev/null
"$OURS" keygen --out "$WORK/release.pem" >/dev/null 2>&1

python3 - "$OURS" "$peer" "$WORK" "$rounds" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time

ours, peer, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def run(program, tree):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    code = subprocess.call([program, "release", "--key", work + "/release.pem", "--game", work + "/game",
                            "--version", "1", "--out", tree], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if code != 0:
        sys.exit("%s failed (%d)" % (program, code))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, after.ru_maxrss

def object_bytes(tree):
    total = 0
    for folder, _, names in os.walk(os.path.join(tree, "objects")):
        total += sum(os.path.getsize(os.path.join(folder, name)) for name in names)
    return total

sides = {"ours": ours, "peer": peer}
times = {side: {"wall": [], "cpu": []} for side in sides}
peaks, objects = {}, {}
# One warm-up run each fills the page cache with the folder for both sides.
for rnd in range(rounds + 1):
    for side, program in sides.items():
        tree = os.path.join(work, "tree-" + side)
        shutil.rmtree(tree, ignore_errors=True)
        # The children's peak is the largest so far: each side's is taken in a child of its own.
        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(reader)
            os.write(writer, ("%f %f %d" % run(program, tree)).encode())
            os._exit(0)
        os.close(writer)
        with os.fdopen(reader) as result:
            wall, cpu, peak = result.read().split()
        os.waitpid(child, 0)
        if rnd == 0:
            objects[side] = object_bytes(tree)
            continue
        times[side]["wall"].append(float(wall))
        times[side]["cpu"].append(float(cpu))
        peaks[side] = max(peaks.get(side, 0), int(peak))
        shutil.rmtree(tree, ignore_errors=True)

def pairs(what):
    return [a / b for a, b in zip(times["ours"][what], times["peer"][what])]

print("orv-publish release, %d pairs (ours: %s, peer: %s)" % (rounds, ours, peer))
print("| what | ours | peer | ratio (lowest to highest pair) |")
print("|---|---|---|---|")
for what in ("wall", "cpu"):
    r = pairs(what)
    print("| %s time | %.3f s | %.3f s | %.2f (%.2f to %.2f) |" % (
        what, statistics.median(times["ours"][what]), statistics.median(times["peer"][what]),
        statistics.median(r), min(r), max(r)))
print("| peak resident memory | %d MiB | %d MiB | |" % (peaks["ours"] // 1024, peaks["peer"] // 1024))
print("| objects written | %.1f MB | %.1f MB | %.3f |" % (
    objects["ours"] / 1e6, objects["peer"] / 1e6, objects["ours"] / objects["peer"]))
PY
