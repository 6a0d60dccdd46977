#!/usr/bin/env bash
# A fresh install's bytes as release packs against today's zlib objects and against the
# whole folder as one `tar | zstd -19` stream, for each folder given:
#   bench/pack_bench.sh [--frames MIB,...] [--levels N,...] [--jobs N] DIR...
# Needs the linux build (bench_pack_sizes_posix) and zstd on the PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/linux/bench_pack_sizes_posix
[ -x "$bench" ] || { echo "build the linux preset first ($bench)" >&2; exit 2; }

options=()
while [ $# -gt 0 ] && [[ $1 == --* ]]; do
  options+=("$1" "$2")
  shift 2
done
[ $# -gt 0 ] || { echo "usage: bench/pack_bench.sh [--frames MIB,...] [--levels N,...] [--jobs N] DIR..." >&2; exit 2; }

for dir in "$@"; do
  echo "== $dir"
  # The peer: every file once (duplicates included), one stream, zstd's own window.
  tar_zstd=$(tar -cf - -C "$dir" . | zstd -19 -q -c | wc -c)
  echo "tar_zstd19=$tar_zstd"
  "$bench" "${options[@]}" "$dir" | while read -r line; do
    bytes=$(sed -n 's/.*pack_bytes=\([0-9]*\).*/\1/p' <<<"$line")
    if [ -n "$bytes" ]; then
      echo "$line vs_tar_zstd19=$(awk -v a="$bytes" -v b="$tar_zstd" 'BEGIN { printf "%.3f", a / b }')"
    else
      echo "$line"
    fi
  done
done
