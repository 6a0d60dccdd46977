#!/usr/bin/env bash
# Bytes of updates whose release moves, renames or rolls back files, each through the real
# tree: published with `orv-publish release --deltas 3` (or `orv-publish rollback`), served
# by nginx on 127.0.0.1, applied by orv-update to an installed folder; against per-file
# `zstd -19 --long=31 --patch-from=OLD NEW` with OLD the file's old place. Shapes:
#   moved     a real program at two consecutive versions (mariadbd of mariadb-server-core),
#             the new version at another path
#   renamed   the same program as data: its old version with 8 edits of 16 bytes and one
#             insertion of 1 KiB, under another name in another folder
#   rollback  the whole package: a player on the new version (the bad release) updates to
#             a rollback to the old one
# The update's bytes are what nginx served for it: latest, the manifest, the delta index
# ("documents"), then the deltas and objects.
#
#   bench/delta_shapes_bench.sh [--jobs N] [--keep]
#
# The Debian versions are the two `apt-cache policy` lists, or
# ORV_BENCH_MARIADB_VERSIONS="OLD NEW".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=../scripts/lib/nginx.sh
. "$root/scripts/lib/nginx.sh"

jobs=4
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: bench/delta_shapes_bench.sh [--jobs N] [--keep]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-delta-shapes.XXXXXX")
cleanup() { nginx_stop 2>/dev/null || true; if [ "$keep" = 1 ]; then echo "work folder: $work" >&2; else rm -rf "$work"; fi; }
trap cleanup EXIT

cmake --preset linux >/dev/null
cmake --build --preset linux --target orv_publish orv_update_cli -j"$jobs" >/dev/null
publish=$root/build/linux/tools/publish/orv-publish
update=$root/build/linux/tools/update_cli/orv-update
"$publish" keygen --out "$work/key.pem" >"$work/key.pub" 2>/dev/null
pub=$(cat "$work/key.pub")

two_versions() {
  apt-cache policy "$1" |
    awk '/Version table/ {t = 1; next} t && $1 == "***" {print $2} t && NF == 2 && $1 !~ /^[0-9]+$/ {print $1}' |
    sort -uV | sed -n '1p;$p' | xargs
}

# ---------------------------------------------------------------- inputs
read -r old_version new_version <<<"${ORV_BENCH_MARIADB_VERSIONS:-$(two_versions mariadb-server-core)}"
mkdir -p "$work/deb" && cd "$work/deb"
apt-get download "mariadb-server-core=$old_version" "mariadb-server-core=$new_version" >/dev/null 2>&1 ||
  { echo "cannot download mariadb-server-core $old_version and $new_version" >&2; exit 1; }
dpkg-deb -x "$(ls ./*"${old_version#*:}"*.deb)" old
dpkg-deb -x "$(ls ./*"${new_version#*:}"*.deb)" new
find old new -type l -delete
rm -f ./*.deb
cd "$root"
program=$(cd "$work/deb/new" && find . -type f -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2)
label="${old_version#*:}..${new_version#*:}"

# Shape folders: old/ and new/ of each.
mkdir -p "$work/moved/old/usr/sbin" "$work/moved/new/opt/mariadb/bin"
cp "$work/deb/old/$program" "$work/moved/old/usr/sbin/"
cp "$work/deb/new/$program" "$work/moved/new/opt/mariadb/bin/"
mkdir -p "$work/renamed/old/data" "$work/renamed/new/levels"
cp "$work/deb/old/$program" "$work/renamed/old/data/world.pak"
python3 - "$work/deb/old/$program" "$work/renamed/new/levels/world-v2.pak" <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], "rb").read())
rng = random.Random(7)
for i in range(8):
    at = len(data) * (2 * i + 1) // 17
    data[at:at + 16] = rng.randbytes(16)
at = len(data) // 2
data[at:at] = rng.randbytes(1024)
open(sys.argv[2], "wb").write(data)
PY

# ---------------------------------------------------------------- measures
served_bytes() { awk '$3 == 200 || $3 == 206 {s += $4} END {print s + 0}' "$NGINX_PREFIX/logs/access.log"; }
document_bytes() {
  awk '($3 == 200 || $3 == 206) && $5 ~ /^\/(latest|manifests\/|deltas\/[0-9a-f]+$)/ {s += $4} END {print s + 0}' \
    "$NGINX_PREFIX/logs/access.log"
}
patch_one() { zstd -q -q -19 --long=31 --patch-from="$1" -c "$2" | wc -c; }
patch_tree() {  # old new: every file of new against the file of the same path in old
  local old=$1 new=$2
  (cd "$new" && find . -type f -print0) |
    OLD=$old NEW=$new xargs -0 -P "$jobs" -n 1 sh -c '
      f=${1#./}
      if [ -f "$OLD/$f" ] && cmp -s "$OLD/$f" "$NEW/$f"; then echo 0; exit; fi
      if [ -f "$OLD/$f" ]; then zstd -q -q -19 --long=31 --patch-from="$OLD/$f" -c "$NEW/$f" | wc -c
      else zstd -q -q -19 -c "$NEW/$f" | wc -c; fi' sh |
    awk '{s += $1} END {print s + 0}'
}
mb() { awk -v b="$1" 'BEGIN {printf "%.3f", b / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }

rows=()
# One update measured: what nginx serves while orv-update brings the folder to the tree's
# latest. Prints "all documents".
measure_update() {
  local game=$1
  : >"$NGINX_PREFIX/logs/access.log"
  "$update" --url "$NGINX_URL" --key "$pub" "$game" >/dev/null
  echo "$(served_bytes) $(document_bytes)"
}
row() {  # shape size served documents patch
  local shape=$1 size=$2 all=$3 docs=$4 patch=$5
  local body=$((all - docs))
  rows+=("| $shape | $(mb "$size") | $(mb "$patch") | **$(mb "$all")** ($(ratio "$all" "$patch")x) | $(mb "$body") ($(ratio "$body" "$patch")x) | $(mb "$docs") |")
  echo "${rows[-1]}" >&2
}

for shape in moved renamed; do
  echo "== $shape" >&2
  tree=$work/tree-$shape game=$work/game-$shape
  "$publish" release --key "$work/key.pem" --game "$work/$shape/old" --version 1 --out "$tree" --jobs "$jobs" \
    --no-packs >/dev/null
  nginx_start "$tree"
  mkdir -p "$game"
  "$update" --url "$NGINX_URL" --key "$pub" "$game" >/dev/null
  "$publish" release --key "$work/key.pem" --game "$work/$shape/new" --version 2 --out "$tree" --jobs "$jobs" \
    --deltas 3 --allow-drop --no-packs >/dev/null
  read -r all docs < <(measure_update "$game")
  diff -r "$game" "$work/$shape/new" -x launcher-data >/dev/null || { echo "$shape: the folder is not the release" >&2; exit 1; }
  nginx_stop
  old_file=$(cd "$work/$shape/old" && find . -type f | head -1)
  new_file=$(cd "$work/$shape/new" && find . -type f | head -1)
  patch=$(patch_one "$work/$shape/old/$old_file" "$work/$shape/new/$new_file")
  row "$shape ($program, $label)" "$(stat -c %s "$work/$shape/new/$new_file")" "$all" "$docs" "$patch"
done

echo "== rollback" >&2
tree=$work/tree-rollback game=$work/game-rollback
"$publish" release --key "$work/key.pem" --game "$work/deb/old" --version 1 --out "$tree" --jobs "$jobs" --no-packs >/dev/null
"$publish" release --key "$work/key.pem" --game "$work/deb/new" --version 2 --out "$tree" --jobs "$jobs" --deltas 3 \
  --no-packs >/dev/null
nginx_start "$tree"
mkdir -p "$game"
"$update" --url "$NGINX_URL" --key "$pub" "$game" >/dev/null  # the player on the bad release
"$publish" rollback --key "$work/key.pem" --tree "$tree" --to 1 --jobs "$jobs" --no-packs >"$work/rollback.out"
read -r all docs < <(measure_update "$game")
diff -r "$game" "$work/deb/old" -x launcher-data >/dev/null || { echo "rollback: the folder is not release 1" >&2; exit 1; }
nginx_stop
patch=$(patch_tree "$work/deb/new" "$work/deb/old")
row "rollback (mariadb-server-core $label back to ${old_version#*:})" "$(du -sb --apparent-size "$work/deb/old" | cut -f1)" \
  "$all" "$docs" "$patch"
sed -n 's/^deltas back: /rollback made deltas back: /p' "$work/rollback.out" >&2

echo
echo "| shape | file or release MB | per-file patch-from MB | orv-update, all served MB (x patch) | deltas and objects MB (x patch) | documents MB |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
