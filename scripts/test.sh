#!/usr/bin/env bash
# The project's test command: installs what is missing, builds both targets and runs
# every test natively, under the sanitizers (ASan/UBSan; ThreadSanitizer for the threaded
# ones) and under wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
bash scripts/setup-deps.sh

status=0
run() { echo "+ $*"; "$@" || status=1; }

echo "== layers"
run python3 scripts/check_layers.py

for preset in linux linux-asan linux-tsan windows; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done

# ThreadSanitizer runs the tests of the code that starts threads (the preset picks them
# by label). Its reports go to files, so that a race in a child process (orv-update,
# orv-publish) fails the run even where the test only looks at the exit status.
run_tsan() {
  local reports=build/linux-tsan/tsan-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  run env TSAN_OPTIONS="${TSAN_OPTIONS:-} log_path=$PWD/$reports/report" ctest --preset linux-tsan
  if compgen -G "$reports/report.*" >/dev/null; then
    echo "ThreadSanitizer reports:"
    cat "$reports"/report.*
    status=1
  fi
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for preset in linux linux-asan linux-tsan windows; do
  echo "== tests: $preset"
  if [ "$preset" = linux-tsan ]; then
    run_tsan
  else
    run ctest --preset "$preset"
  fi
done

# The soak of flaky links (bounded, well under 3 minutes): installs and updates through
# fault proxies in front of nginx, each ending with the exact release.
echo "== soak: flaky links"
run env ORV_NET_SOAK=20 ctest --preset linux -R '^NetSoak\.' --output-on-failure

if [ -x scripts/test-extra.sh ]; then
  echo "== further checks"
  run scripts/test-extra.sh
fi

if [ "$status" = 0 ]; then echo "all test runs passed"; else echo "some test runs FAILED"; fi
exit "$status"
