#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them:
#   scripts/fuzz.sh SECONDS [TARGET...]
# Every target (or the named ones, with or without the fuzz_ prefix) runs for SECONDS,
# at most 4 at a time. Seeds come from our own writers (fuzz/make_seeds.cpp) and are
# copied into a working corpus under build/fuzz/corpus/, which keeps growing between
# runs. Exits 1 on any finding and prints the reproducer.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift

# Absolute: the settings target works inside a scratch game folder of its own, and
# libFuzzer must still find the corpus and the findings folder from there.
build=$(pwd)/build/fuzz
parallel=${ORV_FUZZ_PARALLEL:-4}
[ "$parallel" -gt 4 ] && parallel=4

# Longest input per target: room for the documents' interesting shapes, small enough
# to keep every execution cheap.
declare -A max_len=(
  [fuzz_latest]=4096
  [fuzz_manifest]=16384
  [fuzz_state]=8192
  [fuzz_base_url]=512
  [fuzz_http_response]=8192
  [fuzz_settings]=4096
  [fuzz_support_reply]=4096
  [fuzz_inflate]=8192
  [fuzz_delta_index]=16384
  [fuzz_delta_decode]=8192
  [fuzz_preload]=4096
  [fuzz_pack_index]=16384
  [fuzz_pack_frame]=8192
)

targets=()
if [ $# -eq 0 ]; then
  targets=("${!max_len[@]}")
else
  for name in "$@"; do
    name=fuzz_${name#fuzz_}
    if [ -z "${max_len[$name]:-}" ]; then
      echo "unknown fuzz target: $name (known: ${!max_len[*]})" >&2
      exit 2
    fi
    targets+=("$name")
  done
fi
mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort)

echo "== configure and build: $build"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DORV_FUZZ=ON -DORV_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
fi
cmake --build "$build" --target fuzz_all -j"$parallel" | tail -n 1

rm -rf "$build/seeds"
"$build/fuzz_make_seeds" "$build/seeds"

# The settings target writes its scratch game folder on every input: keep that in memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local target=$1
  local corpus=$build/corpus/$target
  local findings=$build/findings/$target
  local log=$build/logs/$target.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  rm -f "$findings"/*
  cp -n "$build/seeds/$target"/* "$corpus"/ 2>/dev/null || true
  local status=0
  "$build/$target" "$corpus" -max_len="${max_len[$target]}" -timeout=10 -max_total_time="$seconds" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.status"
}

echo "== fuzzing ${#targets[@]} target(s) for ${seconds} s each, $parallel at a time"
running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
echo
printf '%-22s %14s %10s  %s\n' target executions corpus result
for target in "${targets[@]}"; do
  log=$build/logs/$target.log
  status=$(cat "$build/logs/$target.status" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -z "$runs" ] && runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  corpus=$(find "$build/corpus/$target" -type f | wc -l)
  mapfile -t found < <(find "$build/findings/$target" -type f 2>/dev/null | sort)
  if [ "$status" != 0 ] || [ ${#found[@]} -gt 0 ]; then
    failed=1
    printf '%-22s %14s %10s  %s\n' "$target" "${runs:-?}" "$corpus" "FINDING (exit $status, log $log)"
    for file in "${found[@]}"; do
      echo "    reproducer: $file   (rerun: $build/$target $file)"
    done
    grep -m 3 -E 'ERROR:|invariant violated|runtime error' "$log" | sed 's/^/    /' || true
  else
    printf '%-22s %14s %10s  %s\n' "$target" "${runs:-?}" "$corpus" ok
  fi
done
exit "$failed"
