#!/usr/bin/env bash
# Bytes of an update between two versions of real programs, three ways:
#   zlib       the zlib objects of the new version's new chunks (what orv-update fetches today)
#   patch      per-file `zstd -19 --long=31 --patch-from=OLD NEW` (new files `zstd -19` alone)
#   codec      our delta codec on runs of new chunks against old chunks of the same file
#              (bench_delta_sizes_posix), at the format's bounds (8 MiB targets, 16 MiB bases)
#              and at half of them
# and the new version whole (`tar | zstd -19`) for scale. Unchanged files cost 0 in every
# column. The question it answers: does the codec at chunk granularity stay within 1.2x of
# the per-file patches?
#
#   bench/delta_bench.sh [--jobs N] [--keep] [CASE...]
#
# Cases (default: all):
#   exe      two consecutive builds of ORV Kelvane.exe with a code change between them
#            (revisions ORV_BENCH_OLD_REV and ORV_BENCH_NEW_REV, default 736dda7~1 and 736dda7)
#   mariadb  mariadb-server-core, two consecutive versions from Debian's archive
#   postgres postgresql-15, the same
# The Debian versions are those `apt-cache policy` lists (bookworm and bookworm-security);
# override with ORV_BENCH_<CASE>_VERSIONS="OLD NEW".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=8
keep=0
cases=()
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    exe|mariadb|postgres) cases+=("$1"); shift ;;
    *) echo "usage: bench/delta_bench.sh [--jobs N] [--keep] [exe|mariadb|postgres ...]" >&2; exit 2 ;;
  esac
done
[ ${#cases[@]} -gt 0 ] || cases=(exe mariadb postgres)

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-delta-bench.XXXXXX")
if [ "$keep" = 1 ]; then echo "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi

cmake --preset linux >/dev/null
cmake --build --preset linux --target bench_delta_sizes_posix -j"$jobs" >/dev/null
tool=$root/build/linux/bench_delta_sizes_posix

# ---------------------------------------------------------------- inputs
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
  rm -f ./*.deb
  cd "$root"
  echo "$work/deb/$package/old $work/deb/$package/new $old..$new"
}

# The oldest and the newest version apt offers of a package.
two_versions() {
  apt-cache policy "$1" |
    awk '/Version table/ {t = 1; next} t && $1 == "***" {print $2} t && NF == 2 && $1 !~ /^[0-9]+$/ {print $1}' |
    sort -uV | sed -n '1p;$p' | xargs
}

# ---------------------------------------------------------------- measures
patch_sizes() {  # old new -> "patch_bytes changed_files"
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
    awk '{s += $1; if ($1 > 0) n++} END {print s + 0, n + 0}'
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
mb() { awk -v b="$1" 'BEGIN {printf "%.2f", b / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }

rows=()
notes=()
for name in "${cases[@]}"; do
  echo "== $name" >&2
  case $name in
    exe) pair=$(exe_pair) ;;
    mariadb) pair=$(debian_pair mariadb-server-core "${ORV_BENCH_MARIADB_VERSIONS:-$(two_versions mariadb-server-core)}") ;;
    postgres) pair=$(debian_pair postgresql-15 "${ORV_BENCH_POSTGRES_VERSIONS:-$(two_versions postgresql-15)}") ;;
  esac
  read -r old new label <<<"$pair"
  new_bytes=$(du -sb --apparent-size "$new" | cut -f1)
  whole=$(tar -C "$new" -cf - . | zstd -q -19 -T"$jobs" -c | wc -c)
  read -r patch changed < <(patch_sizes "$old" "$new")
  wide=$("$tool" --jobs "$jobs" "$old" "$new" | grep '^summary')
  narrow=$("$tool" --jobs "$jobs" --target-max 4M --base-max 8M "$old" "$new" | grep '^summary')
  zlib=$(field zlib_bytes "$wide")
  codec=$(field codec_bytes "$wide")
  codec_narrow=$(field codec_bytes "$narrow")
  rows+=("| $name ($label) | $(mb "$new_bytes") | $changed | $(mb "$zlib") | $(mb "$patch") | $(mb "$codec") ($(ratio "$codec" "$patch")x) | $(mb "$codec_narrow") ($(ratio "$codec_narrow" "$patch")x) | $(mb "$whole") |")
  notes+=("$name: deltas=$(field deltas "$wide") of pieces=$(field pieces "$wide"), largest base $(mb "$(field largest_base "$wide")") MB, encode $(field encode_seconds "$wide") s on $jobs threads (4M/8M: $(field encode_seconds "$narrow") s); index $(field index_bytes "$wide") B ($(field index_zlib_bytes "$wide") B as zlib) beside a manifest of $(field manifest_bytes "$wide") B ($(field manifest_zlib_bytes "$wide") B as zlib)")
done

echo
echo "| program | new version MB | changed files | zlib chunks MB | per-file patch-from MB | codec, 8M/16M MB | codec, 4M/8M MB | new version whole, zstd -19 MB |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
printf '%s\n' "${notes[@]}"
