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
# Each section says when it starts, so a slow run shows where its time went.
section() { echo "== $* (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

section "layers"
run python3 scripts/check_layers.py

build() {
  section "configure and build: $1"
  cmake --preset "$@" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}
build linux
# The wine tests publish with a native orv-publish: the one just built, not a second build
# of the same sources inside the windows folder.
build windows -DORV_NATIVE_PUBLISHER="$PWD/build/linux/tools/publish/orv-publish"

# The tests under wine wait mostly on the clock (wine's start-up, rate-limited downloads,
# windows to appear), so they run in the background while the sanitizer builds and the
# native runs use the cores. Their output is kept and printed in one piece at the end.
wine_log=build/windows/wine-tests.log
section "tests: windows (under wine, in the background; output in $wine_log)"
ctest --preset windows >"$wine_log" 2>&1 &
wine_pid=$!
# A build that fails ends this script: the run in the background goes with it.
trap '[ -z "$wine_pid" ] || kill "$wine_pid" 2>/dev/null || true' EXIT

build linux-asan
build linux-tsan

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
# The kill soak (about 75 s) runs here once, in the native build; the kill cases run in
# every build.
section "tests: linux"
run env ORV_KILL_SOAK=1 ctest --preset linux
section "tests: linux-asan"
run ctest --preset linux-asan
section "tests: linux-tsan"
run_tsan

# The soak of flaky links (bounded, well under 3 minutes): installs and updates through
# fault proxies in front of nginx, each ending with the exact release.
section "soak: flaky links"
run env ORV_NET_SOAK=20 ctest --preset linux -R '^NetSoak\.' --output-on-failure

if [ -x scripts/test-extra.sh ]; then
  section "further checks"
  run scripts/test-extra.sh
fi

section "tests: windows (under wine), its output"
wine_status=0
wait "$wine_pid" || wine_status=$?
wine_pid=""
cat "$wine_log"
if [ "$wine_status" != 0 ]; then
  echo "the tests under wine FAILED (ctest exit status $wine_status)"
  status=1
fi

section "end"
if [ "$status" = 0 ]; then echo "all test runs passed"; else echo "some test runs FAILED"; fi
exit "$status"
