#!/usr/bin/env bash
# The bandwidth limit: an update of about 20 MiB of incompressible data at
# --limit-rate 2M, against the time the limit asks for (bytes / rate) and against curl
# --limit-rate 2M fetching a file of the same size from the same nginx. Then the same
# update in-process (bench_limit_rate_posix) for how even the flow is over one-second
# windows.
#
#   bench/limit_rate.sh [--rounds N] [--mb N] [--rate RATE]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/lib/nginx.sh
. "$ROOT/scripts/lib/nginx.sh"

rounds=5 mb=20 rate=2M
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) shift; rounds=${1:?} ;;
    --mb) shift; mb=${1:?} ;;
    --rate) shift; rate=${1:?} ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "limit_rate.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-limit.XXXXXX")
cleanup() { nginx_stop; rm -rf "$WORK"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd "$ROOT" && cmake --preset linux >/dev/null &&
  cmake --build --preset linux -j"${ORV_JOBS:-6}" --target orv_publish orv_update_cli bench_limit_rate_posix >/dev/null)
PUBLISH=$ROOT/build/linux/tools/publish/orv-publish
UPDATE=$ROOT/build/linux/tools/update_cli/orv-update
SAMPLER=$ROOT/build/linux/bench_limit_rate_posix
PUBKEY=$("$PUBLISH" keygen --out "$WORK/release.pem" 2>/dev/null)

mkdir -p "$WORK/source/data" "$WORK/tree"
for i in 1 2 3 4; do head -c $((mb * 1048576 / 4)) /dev/urandom > "$WORK/source/data/pack$i.bin"; done
# Small chunks (16 to 64 KiB): the in-process sampler sees the flow a chunk at a time.
"$PUBLISH" release --key "$WORK/release.pem" --game "$WORK/source" --version 1 --out "$WORK/tree" \
  --cdc 16384,14,65536 >/dev/null
object_bytes=$(find "$WORK/tree/objects" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
head -c "$object_bytes" /dev/urandom > "$WORK/tree/same-size.bin"
nginx_start "$WORK/tree"

# Wall seconds of one command.
seconds() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
start = time.monotonic()
code = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
if code != 0:
    sys.exit("command failed (%d): %s" % (code, " ".join(sys.argv[1:])))
print("%.3f" % (time.monotonic() - start))
PY
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "update of $object_bytes object bytes at --limit-rate $rate, $rounds rounds (ours, then curl, in turn):"
ours=() theirs=() ratios=()
for _ in $(seq 1 "$rounds"); do
  rm -rf "$WORK/game" && mkdir "$WORK/game"
  a=$(seconds "$UPDATE" --limit-rate "$rate" --url "$NGINX_URL" --key "$PUBKEY" "$WORK/game")
  b=$(seconds curl -s --limit-rate "$rate" -o /dev/null "${NGINX_URL}same-size.bin")
  ours+=("$a") theirs+=("$b") ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
done
echo "  orv-update: ${ours[*]} s (median $(printf '%s\n' "${ours[@]}" | median))"
echo "  curl:       ${theirs[*]} s (median $(printf '%s\n' "${theirs[@]}" | median))"
echo "  ratio:      ${ratios[*]} (median $(printf '%s\n' "${ratios[@]}" | median))"
echo
echo "the same update in-process, sampled every 100 ms:"
rm -rf "$WORK/game" && mkdir "$WORK/game"
"$SAMPLER" "$NGINX_URL" "$PUBKEY" "$WORK/game" "$rate"
