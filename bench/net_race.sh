#!/usr/bin/env bash
# A broken IPv6 address and a hanging first mirror, with the product's waits, each against
# the same request without the fault (bench_net_race_posix; root, for the private hosts
# file). With --against REV the same bench file is also built on the tree of that revision
# (a copy under a temporary folder, nothing checked out here) and measured the same way.
#
#   bench/net_race.sh [--rounds N] [--against REV]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
rounds=5 against=""
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) shift; rounds=${1:?} ;;
    --against) shift; against=${1:?} ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "net_race.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "net_race.sh: needs root (a mount namespace for the hosts file)" >&2; exit 1; }

(cd "$ROOT" && cmake --preset linux >/dev/null &&
  cmake --build --preset linux -j"${ORV_JOBS:-4}" --target bench_net_race_posix >/dev/null)
echo "== this tree"
"$ROOT/build/linux/bench_net_race_posix" --rounds "$rounds"

if [ -n "$against" ]; then
  other=$(mktemp -d "${TMPDIR:-/tmp}/orv-net-race.XXXXXX")
  trap 'rm -rf "$other"' EXIT
  git -C "$ROOT" archive "$against" | tar -x -C "$other"
  cp "$ROOT/bench/net_race_posix.cpp" "$other/bench/"
  (cd "$other" && cmake --preset linux >/dev/null &&
    cmake --build --preset linux -j"${ORV_JOBS:-4}" --target bench_net_race_posix >/dev/null)
  # Each round on the older tree costs minutes (four receive time-outs per hanging mirror).
  echo "== $against (1 round)"
  "$other/build/linux/bench_net_race_posix" --rounds 1
fi
