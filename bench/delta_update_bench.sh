#!/usr/bin/env bash
# The update with deltas against the same update without them, on loopback: orv-update
# brings a folder from release 1 to release 2 once from a tree published with --deltas 3
# and once from a tree of the same releases published with --deltas 0, in paired runs
# (the order alternates pair by pair); each pair gives a ratio (deltas / without), so a
# change of the machine's load moves both sides of a pair alike.
#
#   bench/delta_update_bench.sh [--rounds N] [--mb N] [--wine] [--keep]
#
# Release 1 is `make_game.py mixed` (default 256 MiB in 1000 files) plus 8 program-like
# files of 4 MiB; release 2 rebuilds the programs (one byte in every 1000 changed, as a
# recompile scatters its changes) and patches every 20th data file in a few places. Each
# run starts from a fresh copy (cp -a, outside the timing) of the release-1 folder. Prints
# medians of wall and CPU times, the pair ratios (median, lowest and highest), the peak
# resident memory and the bytes nginx served per run. --wine: the same pairs with
# orv-update.exe under wine (build/windows), for its time and peak memory.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/lib/nginx.sh
. "$ROOT/scripts/lib/nginx.sh"

rounds=5 mb=256 keep=0 wine=0
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) shift; rounds=${1:?} ;;
    --mb) shift; mb=${1:?} ;;
    --wine) wine=1 ;;
    --keep) keep=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "delta_update_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-delta-update.XXXXXX")
cleanup() {
  nginx_stop
  [ -d "$WORK/wineprefix" ] && WINEPREFIX=$WORK/wineprefix wineserver -k >/dev/null 2>&1 || true
  if [ "$keep" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd "$ROOT" && cmake --preset linux >/dev/null &&
  cmake --build --preset linux -j"${ORV_JOBS:-4}" --target orv_update_cli orv_publish >/dev/null)
UPDATE=$ROOT/build/linux/tools/update_cli/orv-update
PUBLISH=$ROOT/build/linux/tools/publish/orv-publish
EXE=$ROOT/build/windows/tools/update_cli/orv-update.exe
if [ "$wine" = 1 ]; then
  [ -f "$EXE" ] || { echo "no $EXE: build the windows preset first" >&2; exit 1; }
  prefix=${ORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-kelvane}/wineprefix
  [ -f "$prefix/system.reg" ] || { echo "no wine prefix: run scripts/setup-deps.sh" >&2; exit 1; }
  # A prefix of its own, so that no other wineserver client (a test run) shares its server.
  cp -a "$prefix" "$WORK/wineprefix"
  export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all WINEARCH=win32
  wineserver -p >/dev/null 2>&1; wine cmd /c exit >/dev/null 2>&1 || true
fi
PUBKEY=$("$PUBLISH" keygen --out "$WORK/release.pem" 2>/dev/null)

echo "== generating a ${mb} MiB release with 8 programs, and its next release"
python3 "$ROOT/scripts/lib/make_game.py" mixed "$WORK/release1" --mb "$mb" --files 1000 >/dev/null
python3 - "$WORK/release1" "$WORK/release2" <<'PY'
import os, random, shutil, sys
one, two = sys.argv[1:]
rng = random.Random(23)
os.makedirs(os.path.join(one, "bin"), exist_ok=True)
for n in range(8):
    # Code-like bytes: a small alphabet of opcodes with random operands.
    words = bytes(rng.choice(b"\x48\x89\xe5\x8b\x45\xfc\x83\xc0\x01\xc3\x90\xe8") for _ in range(64))
    data = bytearray()
    while len(data) < 4 << 20:
        data += words[rng.randrange(0, 48):][:16] + rng.randbytes(4)
    open(os.path.join(one, "bin", "prog%d.dll" % n), "wb").write(bytes(data[:4 << 20]))
shutil.copytree(one, two)
paths = sorted(os.path.relpath(os.path.join(d, f), two) for d, _, fs in os.walk(two) for f in fs)
for i, rel in enumerate(paths):
    path = os.path.join(two, rel)
    data = bytearray(open(path, "rb").read())
    if rel.startswith("bin/"):
        for at in range(rng.randrange(0, 1000), len(data), 1000):
            data[at] = (data[at] + 1) & 0xff
    elif i % 20 == 7 and len(data) > 65536:
        for _ in range(3):
            at = rng.randrange(0, len(data) - 512)
            data[at:at + 512] = rng.randbytes(512)
    else:
        continue
    open(path, "wb").write(bytes(data))
PY
publish() { "$PUBLISH" release --key "$WORK/release.pem" --game "$1" --out "$2" --version "$3" --allow-drop --allow-jump "${@:4}" >/dev/null 2>&1; }
mkdir -p "$WORK/trees"
publish "$WORK/release1" "$WORK/trees/plain" 1 --deltas 0
nginx_start "$WORK/trees"
"$UPDATE" --url "$NGINX_URL/plain/" --key "$PUBKEY" "$WORK/base" >/dev/null
cp -a "$WORK/trees/plain" "$WORK/trees/deltas"
publish "$WORK/release2" "$WORK/trees/plain" 2 --deltas 0
publish "$WORK/release2" "$WORK/trees/deltas" 2 --deltas 3
echo "   delta objects: $(find "$WORK/trees/deltas/deltas" -mindepth 2 -type f | wc -l)," \
  "$(find "$WORK/trees/deltas/deltas" -mindepth 2 -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.1f MiB", s / 1048576 }')"

python3 - "$UPDATE" "$EXE" "$wine" "$WORK" "$rounds" "$NGINX_URL" "$PUBKEY" "$NGINX_PREFIX/logs/access.log" <<'PY'
import os, shutil, statistics, subprocess, sys, time

update, exe, wine, work, rounds, url, pubkey, access_log = sys.argv[1:]
rounds, wine = int(rounds), wine == "1"

# Each run is timed by a small Python of its own: a child's peak resident set includes
# that of the process that started it (Linux keeps the high-water mark across exec).
MEASURE = r"""
import os, subprocess, sys, time
with open(sys.argv[1], "wb") as err:
    start = time.monotonic()
    child = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=err)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
print(os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss)
"""

def served():
    time.sleep(0.3)
    return sum(int(line.split()[3]) for line in open(access_log).read().splitlines())

def run(command, tree, folder):
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["cp", "-a", os.path.join(work, "base"), folder], check=True)
    subprocess.run(["sync"], check=True)
    before = served()
    err = os.path.join(work, "stderr.txt")
    target = folder if not command[0] == "wine" else "Z:" + folder.replace("/", "\\")
    out = subprocess.run([sys.executable, "-c", MEASURE, err] + command +
                         ["--url", url + "/" + tree + "/", "--key", pubkey, target],
                         check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    code, wall, cpu, peak = int(out[0]), float(out[1]), float(out[2]), int(out[3])
    if code != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), code, open(err).read().strip()))
    bytes_served = served() - before
    check = subprocess.run(["diff", "-r", "-q", "-x", "launcher-data", os.path.join(work, "release2"), folder],
                           stdout=subprocess.PIPE, text=True)
    if check.returncode != 0:
        sys.exit("the %s update left another folder:\n%s" % (tree, check.stdout))
    return wall, cpu, peak, bytes_served

def report(name, command):
    print("== %s: release 1 to 2, %d pairs" % (name, rounds))
    results = {"deltas": [], "plain": []}
    run(command, "plain", os.path.join(work, "warm"))  # page cache
    for r in range(rounds):
        order = ("deltas", "plain") if r % 2 == 0 else ("plain", "deltas")
        for tree in order:
            results[tree].append(run(command, tree, os.path.join(work, "game-" + tree)))
        d, p = results["deltas"][-1], results["plain"][-1]
        print("   pair %d: with deltas %.2f s (%.1f MB served), without %.2f s (%.1f MB)" %
              (r + 1, d[0], d[3] / 1e6, p[0], p[3] / 1e6))
    ratios = sorted(d[0] / p[0] for d, p in zip(results["deltas"], results["plain"]))
    cpu_ratios = sorted(d[1] / p[1] for d, p in zip(results["deltas"], results["plain"]))
    for tree in ("deltas", "plain"):
        rows = results[tree]
        print("   %-14s wall %.2f s, CPU %.2f s, peak %.1f MiB, served %.1f MB" %
              ("with deltas" if tree == "deltas" else "without", statistics.median(r[0] for r in rows),
               statistics.median(r[1] for r in rows), max(r[2] for r in rows) / 1024,
               statistics.median(r[3] for r in rows) / 1e6))
    print("   wall ratio (deltas / without): median %.3f, pairs %.3f .. %.3f" %
          (statistics.median(ratios), ratios[0], ratios[-1]))
    print("   CPU ratio (deltas / without): median %.3f, pairs %.3f .. %.3f" %
          (statistics.median(cpu_ratios), cpu_ratios[0], cpu_ratios[-1]))
    print("   load average during the call: %.1f" % os.getloadavg()[0])

report("native", [update])
if wine:
    report("wine", ["wine", exe])
PY
