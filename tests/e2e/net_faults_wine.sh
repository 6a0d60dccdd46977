#!/usr/bin/env bash
# Flaky links under wine: orv-update.exe through a server that answers 429 with
# Retry-After: 1 on every third object, with a stale first mirror before a fresh one, with
# a first mirror that stalls in the middle of a body, and with the release moving on (its
# objects gone) once the download has begun. Each run must end with the exact newer
# release.
set -euo pipefail
updater=$1 publisher=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ -x "$publisher" ] || { echo "FAIL: native orv-publish not built ($publisher); build the windows preset"; exit 1; }
wine_run() { "$root/scripts/wine-run.sh" "$@"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-netfaults-wine.XXXXXX")
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "FAIL: $*"; exit 1; }

key_hex=$("$publisher" keygen --out "$work/key.pem" | grep -oE '\b[0-9a-f]{64}\b' | tail -n1)
for v in 1 2; do
  mkdir -p "$work/source$v/data"
  printf 'print("orv %s")\n' "$v" > "$work/source$v/init.lua"
  head -c 300000 /dev/urandom > "$work/source$v/otclient_dx.exe"
  head -c 2000000 /dev/urandom > "$work/source$v/data/things.dat"
  # No packs: these faults are on objects, which a run with packs would not ask for.
  "$publisher" release --key "$work/key.pem" --game "$work/source$v" --version "$v" --out "$work/tree$v" \
    --no-packs >/dev/null
done

# Starts a server named NAME on ROOT (and options); its URL is then in url_NAME.
serve() {
  local name=$1
  shift
  python3 "$here/net_faults_server.py" "$work/$name.port" "$@" > "$work/$name.log" 2>&1 &
  pids="$pids $!"
  for _ in $(seq 1 100); do [ -f "$work/$name.port" ] && break; sleep 0.05; done
  [ -f "$work/$name.port" ] || fail "server $name did not start: $(cat "$work/$name.log")"
  printf -v "url_$name" 'http://127.0.0.1:%s/' "$(cat "$work/$name.port")"
}

check() {
  local what=$1 game=$2 out=$3
  echo "$out" | grep -q "updated to version 2" || fail "$what: $out"
  cmp -s "$work/source2/data/things.dat" "$game/data/things.dat" || fail "$what: things.dat differs"
  cmp -s "$work/source2/otclient_dx.exe" "$game/otclient_dx.exe" || fail "$what: otclient_dx.exe differs"
  echo "ok: $what"
}

update() {
  local game=$1
  shift
  mkdir -p "$game"
  (cd "$game" && wine_run "$updater" --retry-budget 20 --key "$key_hex" "$@" . 2>&1)
}

serve busy "$work/tree2" --busy
out=$(update "$work/game-busy" --url "$url_busy") || fail "429 with Retry-After: $out"
check "429 with Retry-After: 1 on every third object" "$work/game-busy" "$out"

serve stale "$work/tree1"
serve fresh "$work/tree2"
out=$(update "$work/game-stale" --url "$url_stale" --url "$url_fresh") || fail "stale first mirror: $out"
check "a stale first mirror never wins" "$work/game-stale" "$out"

# The first mirror's link dies in the middle of an object under a download limit: that
# object costs the receive time-out (30 s) once, then comes from the other mirror.
serve stalling "$work/tree2" --stall-body
started=$(date +%s)
out=$(update "$work/game-stalled" --limit-rate 4M --url "$url_stalling" --url "$url_fresh") ||
  fail "mirror stalling in a body: $out"
check "a mirror stalling in the middle of a body is left for that object ($(($(date +%s) - started)) s)" \
  "$work/game-stalled" "$out"

serve moving "$work/tree1" --moved-to "$work/tree2"
out=$(update "$work/game-moved" --url "$url_moving") || fail "release moved: $out"
check "the release moved under the running client" "$work/game-moved" "$out"
