#!/usr/bin/env bash
# Bytes of real upgrades through the release tree, and the publisher's time for them.
# For each case (two versions A and B of real programs) both are published into one tree
# with `orv-publish release` (B with --deltas 3, and once more into a copy of A's tree
# with --deltas 0, for the time), then measured:
#   orv-update today  bytes nginx served while orv-update brought an installed A to B
#   with deltas       what the plan downloads with B's deltas against A: bytes nginx
#                     served to orv-update when it takes deltas (ORV_BENCH_ENGINE_DELTAS=1;
#                     "today" is then the plan's objects by `orv-publish diff`, plus latest
#                     and the manifest as served),
#                     else the figure `orv-publish diff A B` computes from the index by the
#                     plan's rule (each delta stands in for its chunks when all are to be
#                     downloaded, its base chunks are all A's, and it is the smaller)
#   patch-from        per-file `zstd -19 --long=31 --patch-from=OLD NEW` (new files `zstd -19`)
#   whole             the new version whole, `tar | zstd -19`
#   casync            chunks of B's casync store that A's store lacks (what a seeded
#                     extract fetches; casync's default chunking and zstd compression)
#   rsync             bytes rsync sends to turn A into B (--no-whole-file, -z; sent + received)
#
#   bench/delta_release_bench.sh [--jobs N] [--keep] [CASE...]
#
# Cases (default: all): exe (two builds of ORV Kelvane.exe, revisions ORV_BENCH_OLD_REV
# and ORV_BENCH_NEW_REV, default 736dda7~1 and 736dda7), mariadb (mariadb-server-core),
# postgres (postgresql-15): the oldest and newest version apt offers, or
# ORV_BENCH_<CASE>_VERSIONS="OLD NEW"; mixed512 (the 512 MiB / 2000-file bench release
# of make_game.py, its next version with 4 KiB inserted into every 50th file), mostly for
# the publisher's time. casync is installed with apt-get when missing
# (ORV_BENCH_NO_INSTALL=1 leaves its column empty instead).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=../scripts/lib/nginx.sh
. "$root/scripts/lib/nginx.sh"

jobs=$(nproc)
keep=0
cases=()
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    exe|mariadb|postgres|mixed512) cases+=("$1"); shift ;;
    *) echo "usage: bench/delta_release_bench.sh [--jobs N] [--keep] [exe|mariadb|postgres|mixed512 ...]" >&2; exit 2 ;;
  esac
done
[ ${#cases[@]} -gt 0 ] || cases=(exe mariadb postgres)

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-delta-release.XXXXXX")
cleanup() { nginx_stop 2>/dev/null || true; if [ "$keep" = 1 ]; then echo "work folder: $work" >&2; else rm -rf "$work"; fi; }
trap cleanup EXIT

cmake --preset linux >/dev/null
cmake --build --preset linux --target orv_publish orv_update_cli -j"$jobs" >/dev/null
publish=$root/build/linux/tools/publish/orv-publish
update=$root/build/linux/tools/update_cli/orv-update
"$publish" keygen --out "$work/key.pem" >"$work/key.pub" 2>/dev/null
pub=$(cat "$work/key.pub")

if ! command -v casync >/dev/null && [ "${ORV_BENCH_NO_INSTALL:-0}" != 1 ]; then
  apt-get install -y -q casync >/dev/null 2>&1 || echo "casync could not be installed; its column stays empty" >&2
fi

# ---------------------------------------------------------------- inputs (as bench/delta_bench.sh)
exe_pair() {
  local old_rev=${ORV_BENCH_OLD_REV:-736dda7~1} new_rev=${ORV_BENCH_NEW_REV:-736dda7} side rev
  for side in old new; do
    if [ "$side" = old ]; then rev=$old_rev; else rev=$new_rev; fi
    # Both builds in the same folder, so that nothing but the code differs between them.
    rm -rf "$work/exe-src" "$work/exe-build"
    mkdir -p "$work/exe-src" "$work/exe/$side"
    git archive "$rev" | tar -x -C "$work/exe-src"
    cmake -S "$work/exe-src" -B "$work/exe-build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$work/exe-src/cmake/toolchain-mingw32.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DORV_TESTS=OFF >/dev/null 2>&1
    cmake --build "$work/exe-build" --target orv_kelvane -j"$jobs" >/dev/null
    cp "$work/exe-build/ORV Kelvane.exe" "$work/exe/$side/"
  done
  rm -rf "$work/exe-src" "$work/exe-build"
  echo "$work/exe/old $work/exe/new $(git rev-parse --short "$old_rev")..$(git rev-parse --short "$new_rev")"
}

debian_pair() {
  local package=$1 versions=$2 old new
  read -r old new <<<"$versions"
  mkdir -p "$work/deb/$package" && cd "$work/deb/$package"
  apt-get download "$package=$old" "$package=$new" >/dev/null 2>&1 ||
    { echo "cannot download $package $old and $new" >&2; return 1; }
  dpkg-deb -x "$(ls ./*"${old#*:}"*.deb)" old
  dpkg-deb -x "$(ls ./*"${new#*:}"*.deb)" new
  # A release holds files; a package's links (some dangling outside their system) stay out
  # of every column alike.
  find old new -type l -delete
  rm -f ./*.deb
  cd "$root"
  echo "$work/deb/$package/old $work/deb/$package/new $old..$new"
}

mixed_pair() {
  python3 "$root/scripts/lib/make_game.py" mixed "$work/mixed/old" --mb 512 --files 2000 >/dev/null
  cp -a "$work/mixed/old" "$work/mixed/new"
  (cd "$work/mixed/new" && find . -type f | sort | awk 'NR % 50 == 0') | while read -r f; do
    python3 "$root/scripts/lib/make_game.py" insert "$work/mixed/new/$f" --bytes 4096 >/dev/null
  done
  echo "$work/mixed/old $work/mixed/new 1..2"
}

two_versions() {
  apt-cache policy "$1" |
    awk '/Version table/ {t = 1; next} t && $1 == "***" {print $2} t && NF == 2 && $1 !~ /^[0-9]+$/ {print $1}' |
    sort -uV | sed -n '1p;$p' | xargs
}

# ---------------------------------------------------------------- measures
patch_bytes() {
  local old=$1 new=$2
  (cd "$new" && find . -type f -print0) |
    OLD=$old NEW=$new xargs -0 -P "$jobs" -n 1 sh -c '
      f=${1#./}
      if [ -f "$OLD/$f" ] && cmp -s "$OLD/$f" "$NEW/$f"; then echo 0; exit; fi
      if [ -f "$OLD/$f" ]; then
        zstd -q -q -19 --long=31 --patch-from="$OLD/$f" -c "$NEW/$f" | wc -c
      else
        zstd -q -q -19 -c "$NEW/$f" | wc -c
      fi' sh |
    awk '{s += $1} END {print s + 0}'
}

casync_bytes() {
  command -v casync >/dev/null || { echo "-"; return; }
  local old=$1 new=$2 dir=$work/casync
  rm -rf "$dir" && mkdir -p "$dir/a" "$dir/b"
  casync make --store="$dir/a" "$dir/a.caidx" "$old" >/dev/null 2>&1 &&
    casync make --store="$dir/b" "$dir/b.caidx" "$new" >/dev/null 2>&1 || { echo "-"; return; }
  (cd "$dir/b" && find . -name '*.cacnk' -printf '%P %s\n') |
    while read -r name size; do [ -e "$dir/a/$name" ] || echo "$size"; done |
    awk '{s += $1} END {print s + 0}'
  rm -rf "$dir"
}

rsync_bytes() {
  local old=$1 new=$2 copy=$work/rsync-copy
  rm -rf "$copy" && cp -a "$old" "$copy"
  rsync -r --no-whole-file -z --stats "$new/" "$copy/" |
    awk '/^Total bytes sent/ {gsub(",", "", $4); s = $4} /^Total bytes received/ {gsub(",", "", $4); r = $4}
         END {print s + r}'
  rm -rf "$copy"
}

served_bytes() { awk '$3 == 200 || $3 == 206 {s += $4} END {print s + 0}' "$NGINX_PREFIX/logs/access.log"; }

seconds_of() {  # command... -> wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}'
}

mb() { awk -v b="$1" 'BEGIN {if (b == "-") print "-"; else printf "%.2f", b / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0 && a != "-") printf "%.2f", a / b; else print "-"}'; }

rows=()
times=()
for name in "${cases[@]}"; do
  echo "== $name" >&2
  case $name in
    exe) pair=$(exe_pair) ;;
    mariadb) pair=$(debian_pair mariadb-server-core "${ORV_BENCH_MARIADB_VERSIONS:-$(two_versions mariadb-server-core)}") ;;
    postgres) pair=$(debian_pair postgresql-15 "${ORV_BENCH_POSTGRES_VERSIONS:-$(two_versions postgresql-15)}") ;;
    mixed512) pair=$(mixed_pair) ;;
  esac
  read -r old new label <<<"$pair"
  tree=$work/tree-$name
  "$publish" release --key "$work/key.pem" --game "$old" --version 1 --out "$tree" --jobs "$jobs" >/dev/null
  cp -a "$tree" "$tree-plain"
  t_plain=$(seconds_of "$publish" release --key "$work/key.pem" --game "$new" --version 2 --out "$tree-plain" \
    --jobs "$jobs" --deltas 0 --allow-drop)
  rm -rf "$tree-plain"

  # Today's engine: install A, then update to B, counting what nginx serves for the update.
  nginx_start "$tree"
  game=$work/game-$name
  mkdir -p "$game"
  "$update" --url "$NGINX_URL" --key "$pub" "$game" >/dev/null
  t_deltas=$(seconds_of "$publish" release --key "$work/key.pem" --game "$new" --version 2 --out "$tree" \
    --jobs "$jobs" --deltas 3 --allow-drop)
  : >"$NGINX_PREFIX/logs/access.log"
  "$update" --url "$NGINX_URL" --key "$pub" "$game" >/dev/null
  today=$(served_bytes)
  if [ "${ORV_BENCH_ENGINE_DELTAS:-0}" = 1 ]; then
    # Both columns then count latest and the manifest too; the engine's adds the index.
    with=$today
    documents=$(awk '$5 ~ /^\/(latest|manifests\/)/ {s += $4} END {print s + 0}' "$NGINX_PREFIX/logs/access.log")
    today=$("$publish" diff --tree "$tree" 1 2 | sed -n 's/.*downloads [0-9]* objects\?, \([0-9]*\) bytes.*/\1/p')
    today=$((today + documents))
  else
    with=$("$publish" diff --tree "$tree" 1 2 | sed -n 's/^with the deltas of 2 against 1: \([0-9]*\) bytes.*/\1/p')
    [ -n "$with" ] || with=$today
  fi
  nginx_stop
  rm -rf "$game"
  deltas_line=$("$publish" list --tree "$tree" | awk '$1 == 2')

  patch=$(patch_bytes "$old" "$new")
  whole=$(tar -C "$new" -cf - . | zstd -q -19 -T"$jobs" -c | wc -c)
  casync=$(casync_bytes "$old" "$new")
  rsync=$(rsync_bytes "$old" "$new")
  new_bytes=$(du -sb --apparent-size "$new" | cut -f1)
  rows+=("| $name ($label) | $(mb "$new_bytes") | $(mb "$today") | **$(mb "$with")** ($(ratio "$with" "$patch")x) | $(mb "$patch") | $(mb "$whole") | $(mb "$casync") | $(mb "$rsync") |")
  times+=("| $name | $t_plain | $t_deltas | $(ratio "$t_deltas" "$t_plain")x | ${deltas_line} |")
  printf '%s\n%s\n' "${rows[-1]}" "${times[-1]}" >&2
  rm -rf "$tree"
done

echo
echo "| program | new version MB | orv-update today MB | with deltas MB (x patch-from) | per-file patch-from MB | new version whole, zstd -19 MB | casync MB | rsync MB |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| program | release B --deltas 0 s | release B --deltas 3 s | ratio | orv-publish list of B |"
echo "|---|---|---|---|---|"
printf '%s\n' "${times[@]}"
