#!/usr/bin/env bash
# Updates through flaky links, busy servers and bad mirrors with the product's waits: the
# time of one install per situation against a clean install from the same nginx
# (bench_net_faults_posix). The release: about 8 MiB in 4 files, two versions with no
# object in common.
#
#   bench/net_faults.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-netfaults.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

(cd "$ROOT" && cmake --preset linux >/dev/null &&
  cmake --build --preset linux -j"${ORV_JOBS:-4}" --target orv_publish bench_net_faults_posix >/dev/null)
PUBLISH=$ROOT/build/linux/tools/publish/orv-publish
PUBKEY=$("$PUBLISH" keygen --out "$WORK/release.pem" 2>/dev/null)

for v in 1 2; do
  mkdir -p "$WORK/source$v/data"
  echo "print('orv $v')" > "$WORK/source$v/init.lua"
  head -c 600000 /dev/urandom > "$WORK/source$v/otclient_dx.exe"
  head -c 4000000 /dev/urandom > "$WORK/source$v/data/things.dat"
  head -c 3000000 /dev/urandom > "$WORK/source$v/data/world.otbm"
  "$PUBLISH" release --key "$WORK/release.pem" --game "$WORK/source$v" --version "$v" --out "$WORK/tree$v" >/dev/null
done
mkdir -p "$WORK/runs"
"$ROOT/build/linux/bench_net_faults_posix" "$WORK/tree1" "$WORK/tree2" "$PUBKEY" "$WORK/runs"
