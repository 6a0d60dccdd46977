#!/usr/bin/env bash
# The project's test command: installs what is missing, builds both targets and runs
# every test natively, under the sanitizers and under wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
bash scripts/setup-deps.sh

status=0
run() { echo "+ $*"; "$@" || status=1; }

echo "== layers"
run python3 scripts/check_layers.py

for preset in linux linux-asan windows; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for preset in linux linux-asan windows; do
  echo "== tests: $preset"
  run ctest --preset "$preset"
done

if [ -x scripts/test-extra.sh ]; then
  echo "== further checks"
  run scripts/test-extra.sh
fi

if [ "$status" = 0 ]; then echo "all test runs passed"; else echo "some test runs FAILED"; fi
exit "$status"
