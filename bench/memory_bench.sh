#!/usr/bin/env bash
# Peak memory of an update with deltas, at several --workers, for two builds of orv-update
# in the same run (a ratio of peers, the machine's load alike for both).
#
#   bench/memory_bench.sh --before DIR [--program-mb N] [--file-mb N] [--workers "1 4 8 16"]
#                         [--wine-workers "8 16"] [--cases "program file"] [--wine] [--keep]
#
# Two cases, each a release 1 published with --deltas 0 and installed once, then a release
# 2 published with --deltas 3 (packs as the publisher's default):
#   program  one program-like file of --program-mb MiB (default 86: a small alphabet of
#            opcodes with random operands, as delta_update_bench.sh makes them), rebuilt in
#            release 2 with one byte in every 1000 changed
#   file     one incompressible file of --file-mb MiB (default 1536), one byte in every
#            1000 changed in release 2
# Every update starts from a fresh copy of the release-1 folder (outside the measure) and
# is checked against release 2. The peak is the resident high-water mark of the process
# (ru_maxrss from wait4 of a small measuring process of its own: Linux keeps the mark
# across exec); beside it the wall time, the CPU time (user + system) and the minor page
# faults. --before DIR holds the other build: DIR/orv-update, and for --wine
# DIR/orv-update.exe; "after" is this tree's build (build/linux, build/windows). Under
# wine the figure is that of the wine process running orv-update.exe (wine's own memory
# included; the wineserver is apart).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/lib/nginx.sh
. "$ROOT/scripts/lib/nginx.sh"

program_mb=86 file_mb=1536 workers="1 4 8 16" wine_workers="8 16" cases="program file" wine=0 keep=0 before=""
while [ $# -gt 0 ]; do
  case $1 in
    --before) shift; before=${1:?} ;;
    --program-mb) shift; program_mb=${1:?} ;;
    --file-mb) shift; file_mb=${1:?} ;;
    --workers) shift; workers=${1:?} ;;
    --wine-workers) shift; wine_workers=${1:?} ;;
    --cases) shift; cases=${1:?} ;;
    --wine) wine=1 ;;
    --keep) keep=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "memory_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$before/orv-update" ] || { echo "memory_bench.sh: --before DIR must hold orv-update" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-memory-bench.XXXXXX")
cleanup() {
  nginx_stop
  [ -d "$WORK/wineprefix" ] && WINEPREFIX=$WORK/wineprefix wineserver -k >/dev/null 2>&1 || true
  if [ "$keep" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

UPDATE=$ROOT/build/linux/tools/update_cli/orv-update
PUBLISH=$ROOT/build/linux/tools/publish/orv-publish
EXE=$ROOT/build/windows/tools/update_cli/orv-update.exe
[ -x "$UPDATE" ] && [ -x "$PUBLISH" ] || { echo "build the linux preset first" >&2; exit 1; }
if [ "$wine" = 1 ]; then
  [ -f "$EXE" ] && [ -f "$before/orv-update.exe" ] || { echo "no orv-update.exe on both sides" >&2; exit 1; }
  prefix=${ORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-kelvane}/wineprefix
  [ -f "$prefix/system.reg" ] || { echo "no wine prefix: run scripts/setup-deps.sh" >&2; exit 1; }
  cp -a "$prefix" "$WORK/wineprefix"
  export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all WINEARCH=win32
  wineserver -p >/dev/null 2>&1; wine cmd /c exit >/dev/null 2>&1 || true
fi
PUBKEY=$("$PUBLISH" keygen --out "$WORK/release.pem" 2>/dev/null)

echo "== generating: a program of $program_mb MiB, a file of $file_mb MiB, and their next releases"
python3 - "$WORK" "$program_mb" "$file_mb" "$cases" <<'PY'
import os, random, sys
work, program_mb, file_mb, cases = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split()
rng = random.Random(29)
MIB = 1 << 20

def code_like(size):
    # Code-like bytes: a small alphabet of opcodes with random operands; a pool of 8 MiB
    # laid out at random offsets keeps the generator quick for large programs.
    words = bytes(rng.choice(b"\x48\x89\xe5\x8b\x45\xfc\x83\xc0\x01\xc3\x90\xe8") for _ in range(64))
    pool = bytearray()
    while len(pool) < 8 * MIB:
        pool += words[rng.randrange(0, 48):][:16] + rng.randbytes(4)
    out = bytearray()
    while len(out) < size:
        at = rng.randrange(0, len(pool) - 65536)
        out += pool[at:at + rng.randrange(4096, 65536)]
    return bytes(out[:size])

def write_pair(case, rel, make_block, total):
    """Release 1 and 2 of one file, written in blocks; release 2 has a byte in every 1000 changed."""
    one = os.path.join(work, case, "release1", rel)
    two = os.path.join(work, case, "release2", rel)
    for path in (one, two):
        os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(one, "wb") as a, open(two, "wb") as b:
        done = 0
        while done < total:
            block = bytearray(make_block(min(64 * MIB, total - done)))
            a.write(block)
            for at in range((1000 - done % 1000) % 1000, len(block), 1000):
                block[at] = (block[at] + 1) & 0xff
            b.write(block)
            done += len(block)
    for release in ("release1", "release2"):
        with open(os.path.join(work, case, release, "readme.txt"), "w") as f:
            f.write("bench %s\n" % case)

if "program" in cases:
    write_pair("program", "bin/program.exe", code_like, program_mb * MIB)
if "file" in cases:
    write_pair("file", "data/world.pak", rng.randbytes, file_mb * MIB)
PY

publish() { "$PUBLISH" release --key "$WORK/release.pem" --game "$1" --out "$2" --version "$3" "${@:4}" >/dev/null; }
mkdir -p "$WORK/trees"
nginx_start "$WORK/trees"
for case in $cases; do
  publish "$WORK/$case/release1" "$WORK/trees/$case" 1 --deltas 0
  "$UPDATE" --url "$NGINX_URL/$case/" --key "$PUBKEY" "$WORK/$case/base" >/dev/null
  start=$(date +%s.%N)
  publish "$WORK/$case/release2" "$WORK/trees/$case" 2 --deltas 3
  echo "   $case: release 2 published in $(echo "$(date +%s.%N) - $start" | bc) s;" \
    "delta objects: $(find "$WORK/trees/$case/deltas" -mindepth 2 -type f 2>/dev/null | wc -l)"
done

python3 - "$UPDATE" "$before/orv-update" "$EXE" "$before/orv-update.exe" "$wine" "$WORK" "$NGINX_URL" "$PUBKEY" \
  "$workers" "$wine_workers" "$cases" <<'PY'
import os, subprocess, sys

after, before, exe_after, exe_before, wine, work, url, pubkey, workers, wine_workers, cases = sys.argv[1:]
wine = wine == "1"

MEASURE = r"""
import os, subprocess, sys, time
with open(sys.argv[1], "wb") as err:
    start = time.monotonic()
    child = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=err)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
print(os.waitstatus_to_exitcode(status), wall, usage.ru_maxrss, usage.ru_utime + usage.ru_stime, usage.ru_minflt)
"""

def run(command, case, n):
    folder = os.path.join(work, case, "game")
    subprocess.run(["rm", "-rf", folder], check=True)
    subprocess.run(["cp", "-a", os.path.join(work, case, "base"), folder], check=True)
    err = os.path.join(work, "stderr.txt")
    target = folder if command[0] != "wine" else "Z:" + folder.replace("/", "\\")
    out = subprocess.run([sys.executable, "-c", MEASURE, err] + command +
                         ["--workers", str(n), "--url", url + "/" + case + "/", "--key", pubkey, target],
                         check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    code, wall, peak, cpu, faults = int(out[0]), float(out[1]), int(out[2]), float(out[3]), int(out[4])
    if code != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), code, open(err).read().strip()))
    check = subprocess.run(["diff", "-r", "-q", "-x", "launcher-data", os.path.join(work, case, "release2"), folder],
                           stdout=subprocess.PIPE, text=True)
    if check.returncode != 0:
        sys.exit("the update left another folder:\n" + check.stdout)
    return wall, peak / 1024, cpu, faults

def table(title, sides, counts):
    print("== " + title)
    print("| case | --workers | before: peak | after: peak | before: wall | after: wall | before: CPU, faults | after: CPU, faults |")
    print("|---|---|---|---|---|---|---|---|")
    for case in cases.split():
        for n in counts.split():
            # The order alternates, so that neither side always meets a warm page cache first.
            order = [0, 1] if int(n) % 2 == 0 else [1, 0]
            got = {}
            for side in order:
                got[side] = run(sides[side], case, int(n))
            (bw, bp, bc, bf), (aw, ap, ac, af) = got[0], got[1]
            print("| %s | %s | %.1f MiB | %.1f MiB | %.2f s | %.2f s | %.2f s, %d | %.2f s, %d |" %
                  (case, n, bp, ap, bw, aw, bc, bf, ac, af), flush=True)

table("native", [[before], [after]], workers)
if wine:
    table("under wine", [["wine", exe_before], ["wine", exe_after]], wine_workers)
PY
