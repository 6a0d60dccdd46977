#!/usr/bin/env bash
# The connection race by a real name under wine: net_tests.exe runs its by-name case in a
# private mount namespace whose /etc/hosts makes "race.test" ::1 (black-holed by the
# test) and 127.0.0.1; wine resolves names through the system's resolver, so the file
# reaches it. Skips (77) where no mount namespace can be made.
set -euo pipefail
tests=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
unshare -m true 2>/dev/null || { echo "SKIP: no private mount namespace on this machine"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-net-race-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '::1 race.test\n127.0.0.1 race.test\n' > "$work/hosts"
status=0
out=$(ORV_TEST_RACE_HOSTS=1 unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1" /etc/hosts && exec "$2" "$3" --gtest_filter=ConnectRaceByName.*' \
  sh "$work/hosts" "$root/scripts/wine-run.sh" "$tests" 2>&1) || status=$?
echo "$out"
[ "$status" -eq 0 ] || { echo "FAIL: the by-name race under wine ended with $status"; exit 1; }
# A skipped case (no black hole under wine) would pass unseen: it must have run.
grep -q '^\[  PASSED  \] 1 test' <<<"$out" || { echo "FAIL: the by-name race did not run"; exit 1; }
if grep -q 'SKIPPED' <<<"$out"; then echo "FAIL: the by-name race was skipped"; exit 1; fi
