#!/usr/bin/env bash
# Whole-process benchmarks of orv-update against nginx on 127.0.0.1, each a ratio to a
# peer measured in the same run on the same machine:
#
#   install    fresh install of a generated 512 MiB release in about 2000 files, against
#              curl fetching the same object URLs on 6 parallel kept-alive connections
#   memory     peak resident memory of orv-update during that install
#   uptodate   an up-to-date run over 20000 small files, against find listing their
#              sizes and modification times
#   fullcheck  --full-check of an up-to-date 512 MiB / 2001-file folder, against
#              find | xargs -P(cores) -n 50 openssl dgst -sha256 over the same files
#   insert     bytes downloaded after 4 KiB were inserted into the middle of a 256 MiB file
#   wine       the install case with orv-update.exe under wine (a prefix of its own, copied
#              from the project's), paired with the same install natively, with the
#              serial engine (--threads 1) under wine, and with the Win32 file calls that
#              install must make, alone (bench_file_calls_win32: the floor under wine);
#              ratios pair by pair. With --limit-rate RATE both installs download at
#              most RATE (orv-update's own limit, standing in for the player's link) and
#              are paired with the link time (served bytes / RATE) instead, without the
#              serial and file-call runs; ORV_BASE_EXE=PATH adds, in each round, the
#              same install with another orv-update.exe (an older build) for a paired
#              ratio
#   memory4g   peak resident memory of a fresh install of a 4 GiB release (8 incompressible
#              files of 512 MiB): it must not grow with the release. Needs about 13 GiB of
#              disk for a moment (tree, staged chunks, installed files); the source folder
#              goes as soon as it is published.
#
#   bench/update_bench.sh [--rounds N] [--mb N] [--keep] [--sync-probe] [--limit-rate RATE] [install|uptodate|fullcheck|insert|wine|memory4g ...]
#
# Times are medians of N rounds (default 3; the up-to-date and full-check cases run 3 N).
# Uses the tools of build/linux (built if missing). Everything goes into one temporary
# folder.
# --sync-probe: a diagnosis, not a product measurement: one more install and up-to-date
# run timed per stage with fsync turned into a no-op (a preload library built on the
# spot), to show how much of the time waits for the disk.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/lib/nginx.sh
. "$ROOT/scripts/lib/nginx.sh"

rounds=3 mb=512 keep=0 probe=0 rate="" cases=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) shift; rounds=${1:?} ;;
    --mb) shift; mb=${1:?} ;;
    --keep) keep=1 ;;
    --sync-probe) probe=1 ;;
    --limit-rate) shift; rate=${1:?} ;;
    install|uptodate|fullcheck|insert|wine|memory4g) cases+=("$1") ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "update_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ ${#cases[@]} -gt 0 ] || cases=(install uptodate fullcheck insert)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-bench.XXXXXX")
cleanup() {
  nginx_stop
  [ -d "$WORK/wineprefix" ] && WINEPREFIX=$WORK/wineprefix wineserver -k >/dev/null 2>&1 || true
  if [ "$keep" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd "$ROOT" && cmake --preset linux >/dev/null &&
  cmake --build --preset linux -j"${ORV_JOBS:-$(nproc)}" --target orv_publish orv_update_cli >/dev/null)
PUBLISH=$ROOT/build/linux/tools/publish/orv-publish
UPDATE=$ROOT/build/linux/tools/update_cli/orv-update
GEN="python3 $ROOT/scripts/lib/make_game.py"
KEY=$WORK/release.pem
PUBKEY=$("$PUBLISH" keygen --out "$KEY" 2>/dev/null)

# Runs a command; prints "SECONDS PEAK_KIB" (wall time, peak resident set of the child).
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
code = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL)
elapsed = time.monotonic() - start
if code != 0:
    sys.exit("command failed (%d): %s" % (code, " ".join(sys.argv[1:])))
print("%.4f %d" % (elapsed, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
PY
}
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s to %s", lo, hi }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
publish() {  # SOURCE TREE VERSION
  "$PUBLISH" release --key "$KEY" --game "$1" --out "$2" --version "$3" --allow-drop --allow-jump >/dev/null 2>&1
}
update() {  # GAME
  "$UPDATE" --url "$NGINX_URL" --key "$PUBKEY" "$1"
}
served_bytes_since() {  # LINE_MARK
  sleep 0.3
  tail -n +"$(($1 + 1))" "$NGINX_PREFIX/logs/access.log" | awk '{ s += $4 } END { print s + 0 }'
}

# Per-stage times of one run (bench_update_stages_posix); with "nosync", fsync does nothing.
stages() {  # GAME [nosync]
  local stages=$ROOT/build/linux/bench_update_stages_posix preload=""
  (cd "$ROOT" && cmake --build --preset linux --target bench_update_stages_posix >/dev/null 2>&1) || return 0
  if [ "${2:-}" = nosync ]; then
    [ -f "$WORK/nosync.so" ] || {
      printf 'int fsync(int fd) { (void)fd; return 0; }\nint fdatasync(int fd) { (void)fd; return 0; }\n' > "$WORK/nosync.c"
      cc -shared -fPIC -O2 -o "$WORK/nosync.so" "$WORK/nosync.c"
    }
    preload=$WORK/nosync.so
  fi
  LD_PRELOAD=$preload "$stages" "$NGINX_URL" "$PUBKEY" "$1" | sed 's/^/     /'
}

results=()
row() { results+=("$(printf '| %-46s | %12s | %12s | %7s | %-8s |' "$@")"); }

for c in "${cases[@]}"; do
  case $c in
  install)
    echo "== install: generating a ${mb} MiB release of 2000 files"
    $GEN mixed "$WORK/install-src" --mb "$mb" --files 2000
    publish "$WORK/install-src" "$WORK/install-tree" 1
    nginx_start "$WORK/install-tree"
    (cd "$WORK/install-tree" && find objects manifests -type f && echo latest) |
      awk -v u="$NGINX_URL" '{ printf "url = \"%s%s\"\noutput = \"/dev/null\"\n", u, $1 }' > "$WORK/urls.cfg"
    objects=$(find "$WORK/install-tree/objects" -type f | wc -l)
    echo "   $objects objects, $(du -sb "$WORK/install-tree" | cut -f1) bytes served"
    ours=() theirs=() peak=0
    for r in $(seq 1 "$rounds"); do
      rm -rf "$WORK/install-game"; mkdir -p "$WORK/install-game"
      sync
      read -r t k < <(measure "$UPDATE" --url "$NGINX_URL" --key "$PUBKEY" "$WORK/install-game")
      [ -n "${t:-}" ] || exit 1
      ours+=("$t"); [ "$k" -gt "$peak" ] && peak=$k
      read -r u _ < <(measure curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max 6 -K "$WORK/urls.cfg")
      theirs+=("$u")
      echo "   round $r: orv-update $t s (peak $((k / 1024)) MiB), curl $u s"
    done
    diff -r -x launcher-data "$WORK/install-src" "$WORK/install-game" >/dev/null || { echo "install result differs" >&2; exit 1; }
    # Where the time goes: one more install, timed per stage through Progress.
    rm -rf "$WORK/install-game"; mkdir -p "$WORK/install-game"; sync
    echo "   stages of one more install:"
    stages "$WORK/install-game"
    if [ "$probe" = 1 ]; then
      rm -rf "$WORK/install-game"; mkdir -p "$WORK/install-game"; sync
      echo "   the same with fsync doing nothing (diagnosis only):"
      stages "$WORK/install-game" nosync
    fi
    a=$(printf '%s\n' "${ours[@]}" | median) b=$(printf '%s\n' "${theirs[@]}" | median)
    row "fresh install, ${mb} MiB / 2000 files (s)" "$a" "$b (curl)" "$(ratio "$a" "$b")" "<= 4"
    row "peak resident memory of that install (MiB)" "$((peak / 1024))" "-" "-" "<= 64"
    nginx_stop
    rm -rf "$WORK/install-game" "$WORK/install-src" "$WORK/install-tree"
    ;;
  uptodate)
    echo "== uptodate: 20000 small files"
    $GEN small "$WORK/small-src" --files 20000
    publish "$WORK/small-src" "$WORK/small-tree" 1
    nginx_start "$WORK/small-tree"
    mkdir -p "$WORK/small-game"
    update "$WORK/small-game" >/dev/null
    ours=() theirs=()
    for r in $(seq 1 $((rounds * 3))); do
      read -r t _ < <(measure "$UPDATE" --url "$NGINX_URL" --key "$PUBKEY" "$WORK/small-game")
      read -r u _ < <(measure find "$WORK/small-game" -type f -printf '%s %T@\n')
      ours+=("$t") theirs+=("$u")
    done
    a=$(printf '%s\n' "${ours[@]}" | median) b=$(printf '%s\n' "${theirs[@]}" | median)
    echo "   orv-update up to date: $a s, find: $b s"
    echo "   stages of one more up-to-date run:"
    stages "$WORK/small-game"
    if [ "$probe" = 1 ]; then
      echo "   the same with fsync doing nothing (diagnosis only):"
      stages "$WORK/small-game" nosync
    fi
    row "up-to-date run, 20000 small files (s)" "$a" "$b (find)" "$(ratio "$a" "$b")" "<= 1.5"
    nginx_stop
    rm -rf "$WORK/small-game" "$WORK/small-src" "$WORK/small-tree"
    ;;
  fullcheck)
    echo "== fullcheck: --full-check of an up-to-date ${mb} MiB / 2000-file folder"
    $GEN mixed "$WORK/check-src" --mb "$mb" --files 2000
    publish "$WORK/check-src" "$WORK/check-tree" 1
    nginx_start "$WORK/check-tree"
    mkdir -p "$WORK/check-game"
    update "$WORK/check-game" >/dev/null
    ours=() theirs=() ratios=()
    for r in $(seq 1 $((rounds * 3))); do
      read -r t _ < <(measure "$UPDATE" --full-check --url "$NGINX_URL" --key "$PUBKEY" "$WORK/check-game")
      read -r u _ < <(measure sh -c 'find "$1" -type f -print0 | xargs -0 -P"$(nproc)" -n 50 openssl dgst -sha256' \
                        sh "$WORK/check-game")
      ours+=("$t") theirs+=("$u") ratios+=("$(ratio "$t" "$u")")
    done
    a=$(printf '%s\n' "${ours[@]}" | median) b=$(printf '%s\n' "${theirs[@]}" | median)
    q=$(printf '%s\n' "${ratios[@]}" | median)
    echo "   orv-update --full-check: $a s, parallel openssl: $b s; ratio of pairs $q" \
         "($(printf '%s\n' "${ratios[@]}" | sort -g | head -n1) to $(printf '%s\n' "${ratios[@]}" | sort -g | tail -n1))"
    row "--full-check, ${mb} MiB / 2001 files (s)" "$a" "$b (openssl)" "$q" "<= 1.5"
    nginx_stop
    rm -rf "$WORK/check-game" "$WORK/check-src" "$WORK/check-tree"
    ;;
  memory4g)
    echo "== memory4g: a fresh install of 4 GiB in 8 files"
    mkdir -p "$WORK/huge-src"
    for i in 1 2 3 4 5 6 7 8; do head -c 536870912 /dev/urandom > "$WORK/huge-src/pack$i.bin"; done
    publish "$WORK/huge-src" "$WORK/huge-tree" 1
    rm -rf "$WORK/huge-src"
    nginx_start "$WORK/huge-tree"
    mkdir -p "$WORK/huge-game"
    read -r t k < <(measure "$UPDATE" --url "$NGINX_URL" --key "$PUBKEY" "$WORK/huge-game")
    echo "   orv-update $t s, peak $((k / 1024)) MiB"
    row "peak resident memory, 4 GiB install (MiB)" "$((k / 1024))" "-" "-" "<= 64"
    nginx_stop
    rm -rf "$WORK/huge-game" "$WORK/huge-tree"
    ;;
  wine)
    echo "== wine: a fresh install of ${mb} MiB / 2000 files with orv-update.exe under wine"
    (cd "$ROOT" && cmake --preset windows >/dev/null 2>&1 &&
      cmake --build --preset windows -j"${ORV_JOBS:-$(nproc)}" --target orv_update_cli bench_file_calls_win32 >/dev/null)
    EXE=$ROOT/build/windows/tools/update_cli/orv-update.exe
    CALLS=$ROOT/build/windows/bench_file_calls_win32.exe
    prefix=${ORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-kelvane}/wineprefix
    [ -f "$prefix/system.reg" ] || { echo "no wine prefix: run scripts/setup-deps.sh" >&2; exit 1; }
    # A prefix of its own, so that no other wineserver client (a test run) shares its server.
    cp -a "$prefix" "$WORK/wineprefix"
    export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all WINEARCH=win32
    wineserver -p >/dev/null 2>&1; wine cmd /c exit >/dev/null 2>&1 || true
    $GEN mixed "$WORK/wine-src" --mb "$mb" --files 2000
    publish "$WORK/wine-src" "$WORK/wine-tree" 1
    nginx_start "$WORK/wine-tree"
    winpath="Z:$(printf '%s' "$WORK/wine-game" | tr / '\\')"
    # The floor's shape: as many staged chunks and files, of the same mean sizes.
    objects=$(find "$WORK/wine-tree/objects" -type f | wc -l)
    object_bytes=$(du -sb "$WORK/wine-tree/objects" | cut -f1)
    source_bytes=$(du -sb "$WORK/wine-src" | cut -f1)
    shape="$objects $((object_bytes / objects)) 2000 $((source_bytes / 2000))"
    fresh() { rm -rf "$WORK/wine-game"; mkdir -p "$WORK/wine-game"; sync; }
    if [ -n "$rate" ]; then
      # The link time: what the served bytes take at the rate (K and M as orv-update reads them).
      bytes=$(du -sb "$WORK/wine-tree" | cut -f1)
      link=$(awk -v b="$bytes" -v r="$rate" 'BEGIN { u = 1; if (r ~ /[kK]$/) u = 1024; if (r ~ /[mM]$/) u = 1048576;
        sub(/[kKmM]$/, "", r); printf "%.2f", b / (r * u) }')
      natives=() wines=() wlink=() nlink=() bases=() vsbase=()
      for r in $(seq 1 "$rounds"); do
        fresh; read -r n _ < <(measure "$UPDATE" --limit-rate "$rate" --url "$NGINX_URL" --key "$PUBKEY" "$WORK/wine-game")
        fresh; read -r w _ < <(measure wine "$EXE" --limit-rate "$rate" --url "$NGINX_URL" --key "$PUBKEY" "$winpath")
        diff -r -x launcher-data "$WORK/wine-src" "$WORK/wine-game" >/dev/null || { echo "wine install differs" >&2; exit 1; }
        natives+=("$n") wines+=("$w") wlink+=("$(ratio "$w" "$link")") nlink+=("$(ratio "$n" "$link")")
        o=""
        if [ -n "${ORV_BASE_EXE:-}" ]; then
          fresh; read -r o _ < <(measure wine "$ORV_BASE_EXE" --limit-rate "$rate" --url "$NGINX_URL" --key "$PUBKEY" "$winpath")
          bases+=("$o") vsbase+=("$(ratio "$w" "$o")")
        fi
        echo "   round $r at $rate/s (link time $link s): native $n s, wine $w s${o:+, base build under wine $o s}" \
             "(load $(cut -d' ' -f1 /proc/loadavg))"
      done
      if [ -n "${ORV_BASE_EXE:-}" ]; then
        row "install under wine at $rate/s against the base build (s)" "$(printf '%s\n' "${wines[@]}" | median)" \
            "$(printf '%s\n' "${bases[@]}" | median) (base)" "$(printf '%s\n' "${vsbase[@]}" | median)" "-"
        echo "   pair ratios against the base build: $(printf '%s\n' "${vsbase[@]}" | spread)"
      fi
      row "install under wine at $rate/s against the link (s)" "$(printf '%s\n' "${wines[@]}" | median)" "$link (link)" \
          "$(printf '%s\n' "${wlink[@]}" | median)" "-"
      row "install natively at $rate/s against the link (s)" "$(printf '%s\n' "${natives[@]}" | median)" "$link (link)" \
          "$(printf '%s\n' "${nlink[@]}" | median)" "-"
      echo "   ratios to the link under wine: $(printf '%s\n' "${wlink[@]}" | spread); natively: $(printf '%s\n' "${nlink[@]}" | spread)"
    else
      natives=() wines=() serials=() floors=() vsnative=() vsserial=() vsfloor=()
      for r in $(seq 1 "$rounds"); do
        fresh; read -r n _ < <(measure "$UPDATE" --url "$NGINX_URL" --key "$PUBKEY" "$WORK/wine-game")
        fresh; read -r w _ < <(measure wine "$EXE" --url "$NGINX_URL" --key "$PUBKEY" "$winpath")
        diff -r -x launcher-data "$WORK/wine-src" "$WORK/wine-game" >/dev/null || { echo "wine install differs" >&2; exit 1; }
        fresh; read -r s _ < <(measure wine "$EXE" --threads 1 --url "$NGINX_URL" --key "$PUBKEY" "$winpath")
        fresh; f=$(wine "$CALLS" "$winpath" $shape | awk '/^total/ { print $2 }')
        [ -n "$f" ] || { echo "bench_file_calls_win32 failed" >&2; exit 1; }
        natives+=("$n") wines+=("$w") serials+=("$s") floors+=("$f")
        vsnative+=("$(ratio "$w" "$n")") vsserial+=("$(ratio "$w" "$s")") vsfloor+=("$(ratio "$w" "$f")")
        echo "   round $r: native $n s, wine $w s, wine serial $s s, the file calls alone under wine $f s"
      done
      a=$(printf '%s\n' "${wines[@]}" | median)
      row "install under wine against native (s)" "$a" "$(printf '%s\n' "${natives[@]}" | median) (native)" \
          "$(printf '%s\n' "${vsnative[@]}" | median)" "<= 2.5"
      row "install under wine against --threads 1 (s)" "$a" "$(printf '%s\n' "${serials[@]}" | median) (serial)" \
          "$(printf '%s\n' "${vsserial[@]}" | median)" "-"
      row "install under wine against its file calls (s)" "$a" "$(printf '%s\n' "${floors[@]}" | median) (calls)" \
          "$(printf '%s\n' "${vsfloor[@]}" | median)" "-"
      echo "   pair ratios against native: $(printf '%s\n' "${vsnative[@]}" | spread);" \
           "against serial: $(printf '%s\n' "${vsserial[@]}" | spread);" \
           "against the file calls: $(printf '%s\n' "${vsfloor[@]}" | spread)"
    fi
    nginx_stop
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WORK/wine-game" "$WORK/wine-src" "$WORK/wine-tree" "$WORK/wineprefix"
    unset WINEPREFIX
    ;;
  insert)
    echo "== insert: 4 KiB into the middle of a 256 MiB file"
    mkdir -p "$WORK/big-src" "$WORK/big-game"
    $GEN big "$WORK/big-src/data.pak" --mb 256
    publish "$WORK/big-src" "$WORK/big-tree" 1
    nginx_start "$WORK/big-tree"
    update "$WORK/big-game" >/dev/null
    $GEN insert "$WORK/big-src/data.pak" --bytes 4096
    publish "$WORK/big-src" "$WORK/big-tree" 2
    mark=$(wc -l < "$NGINX_PREFIX/logs/access.log")
    summary=$(update "$WORK/big-game")
    served=$(served_bytes_since "$mark")
    cmp -s "$WORK/big-src/data.pak" "$WORK/big-game/data.pak" || { echo "insert result differs" >&2; exit 1; }
    echo "   $summary"
    echo "   nginx served $served bytes for the update (latest, manifest, objects)"
    row "bytes downloaded after a 4 KiB insert (MiB)" "$(awk -v n="$served" 'BEGIN { printf "%.2f", n / 1048576 }')" \
        "-" "-" "<= 3"
    nginx_stop
    rm -rf "$WORK/big-game" "$WORK/big-src" "$WORK/big-tree"
    ;;
  esac
done

echo
printf '| %-46s | %12s | %12s | %7s | %-8s |\n' "what" "ours" "peer" "ratio" "target"
printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..48})" "$(printf -- '-%.0s' {1..14})" \
  "$(printf -- '-%.0s' {1..14})" "$(printf -- '-%.0s' {1..9})" "$(printf -- '-%.0s' {1..10})"
printf '%s\n' "${results[@]}"
