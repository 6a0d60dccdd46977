#!/usr/bin/env bash
# Installs and updates over emulated player links: nginx in a network namespace of its
# own, the clients in another, joined by a VDE hub with wirefilter (delay, jitter, rate)
# and nftables (loss); see scripts/lib/wan_link.sh. Needs root; installs vde2, nftables,
# iperf3 and iputils-ping when they are missing. Traffic goes only between the two
# namespaces, which are removed at the end (also on failure or Ctrl-C).
#
# The links (round-trip figures; the delay is half of the round trip in each direction,
# the jitter half of it in each direction as a uniform spread, the loss in each direction):
#   1  100 Mbit/s, 40 ms
#   2  1 Gbit/s, 150 ms
#   3  50 Mbit/s, 80 ms, 1 % loss
#   4  300 Mbit/s, 20 ms, 20 ms jitter
#
# On each link, N rounds, the order of the runs reversed every other round:
#   install   a fresh install of the release with orv-update (build/linux)
#   wine      the same with orv-update.exe under wine (build/windows; skipped with a note
#             when that build or the wine prefix is missing)
#   curl      curl --parallel --parallel-max 8 fetching the install's URLs (latest, the
#             manifest, every object) into /dev/null
#   update    orv-update from a copy of a release-1 folder to release 2 (files rewritten,
#             about 125 objects / 12 MB at the default size)
# Beside the runs: the round trip by ping and the link's rate by iperf3 (before and after
# the rounds, the server sending, 4 streams, the first 2 s left out, loss turned off: the
# rate the emulator really gives on this machine). The link time of a run is the bytes
# nginx served it over that rate plus 12 round trips for slow start.
#
#   bench/wan_bench.sh [--rounds N] [--mb N] [--links 1,2,3,4] [--keep]
#
# --mb sizes the generated game (default 360 MiB in 2000 files); --keep keeps the
# temporary folder (the trees, the logs). Smoke: --mb 20 --rounds 1 --links 1.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/lib/nginx.sh
. "$ROOT/scripts/lib/nginx.sh"
# shellcheck source=../scripts/lib/wan_link.sh
. "$ROOT/scripts/lib/wan_link.sh"

rounds=3 mb=360 keep=0 links=1,2,3,4
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) shift; rounds=${1:?} ;;
    --mb) shift; mb=${1:?} ;;
    --links) shift; links=${1:?} ;;
    --keep) keep=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "wan_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
case $rounds in ''|*[!0-9]*|0) echo "wan_bench.sh: --rounds takes a positive number" >&2; exit 2 ;; esac
case $mb in ''|*[!0-9]*|0) echo "wan_bench.sh: --mb takes a positive number" >&2; exit 2 ;; esac
for l in ${links//,/ }; do
  case $l in 1|2|3|4) ;; *) echo "wan_bench.sh: --links takes link numbers 1 to 4" >&2; exit 2 ;; esac
done
[ "$(id -u)" = 0 ] || { echo "wan_bench.sh: needs root (it makes network namespaces)" >&2; exit 2; }

# name  one-way delay ms  one-way jitter ms  rate bytes/s  loss % per direction
link_spec() {
  case $1 in
    1) echo "100M-40ms 20 0 12500000 0" ;;
    2) echo "1G-150ms 75 0 125000000 0" ;;
    3) echo "50M-80ms-1%loss 40 0 6250000 1" ;;
    4) echo "300M-20ms-20ms-jitter 10 10 37500000 0" ;;
  esac
}

missing=()
for tool in vde_switch:vde2 wirefilter:vde2 nft:nftables iperf3:iperf3 ping:iputils-ping; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool##*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "== installing ${missing[*]}"
  apt-cache show "${missing[@]}" >/dev/null 2>&1 || apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-wan.XXXXXX")
WINE_ON=0
cleanup() {
  set +e
  if [ "$WINE_ON" = 1 ] && [ -n "${WAN_DIR:-}" ]; then
    wan_cli env WINEPREFIX="$WORK/wineprefix" wineserver -k >/dev/null 2>&1
  fi
  nginx_stop
  wan_link_down
  if [ "$keep" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd "$ROOT" && cmake --preset linux >/dev/null &&
  cmake --build --preset linux -j"${ORV_JOBS:-8}" --target orv_publish orv_update_cli >/dev/null)
PUBLISH=$ROOT/build/linux/tools/publish/orv-publish
UPDATE=$ROOT/build/linux/tools/update_cli/orv-update
EXE=$ROOT/build/windows/tools/update_cli/orv-update.exe
GEN="python3 $ROOT/scripts/lib/make_game.py"
PUBKEY=$("$PUBLISH" keygen --out "$WORK/release.pem" 2>/dev/null)

wine_note=""
prefix=${ORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-kelvane}/wineprefix
if [ ! -f "$EXE" ]; then
  wine_note="no build/windows orv-update.exe (cmake --preset windows && cmake --build --preset windows --target orv_update_cli): wine runs skipped"
elif ! command -v wine >/dev/null 2>&1 || [ ! -f "$prefix/system.reg" ]; then
  wine_note="no wine or no wine prefix (scripts/setup-deps.sh): wine runs skipped"
else
  # A prefix of its own: no wineserver of another run shares it.
  cp -a "$prefix" "$WORK/wineprefix"
fi
[ -z "$wine_note" ] || echo "note: $wine_note"

echo "== generating a ${mb} MiB release of 2000 files and its next release"
$GEN mixed "$WORK/v1" --mb "$mb" --files 2000 >/dev/null
cp -a "$WORK/v1" "$WORK/v2"
# Release 2: whole files rewritten, spread over the folder, until about 12 MiB (at the
# default size; in proportion to --mb) of new content: a patch day's small change.
python3 - "$ROOT/scripts/lib" "$WORK/v2" "$mb" <<'PY'
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from make_game import Source, write

root, mb = sys.argv[2], int(sys.argv[3])
budget = 12 * 1048576 * mb // 360
src = Source(7)
paths = sorted(os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names)
done = files = 0
step = 0
while done < budget and step < len(paths):
    rel = paths[(step * 97 + 13) % len(paths)]
    step += 1
    size = os.path.getsize(os.path.join(root, rel))
    if size > 4 * 1048576 or done + size > budget * 1.1:
        continue
    write(root, rel, src.mixed(size, 0.4))
    done += size
    files += 1
print("   release 2: %d files rewritten, %.1f MiB of new content" % (files, done / 1048576))
PY
mkdir -p "$WORK/www"
"$PUBLISH" release --key "$WORK/release.pem" --game "$WORK/v1" --out "$WORK/www/r1" --version 1 >/dev/null 2>&1
cp -a "$WORK/www/r1" "$WORK/www/r2"
"$PUBLISH" release --key "$WORK/release.pem" --game "$WORK/v2" --out "$WORK/www/r2" --version 2 >/dev/null 2>&1
PORT=8080
URL1="http://$WAN_SRV_ADDR:$PORT/r1/" URL2="http://$WAN_SRV_ADDR:$PORT/r2/"
(cd "$WORK/www/r1" && find objects manifests -type f && echo latest) |
  awk -v u="$URL1" '{ printf "url = \"%s%s\"\noutput = \"/dev/null\"\n", u, $1 }' > "$WORK/urls.cfg"
echo "   $(find "$WORK/www/r1/objects" -type f | wc -l) objects in release 1," \
     "$(du -sb "$WORK/www/r1/objects" | cut -f1) bytes"

# Runs a command; prints its wall time in seconds. Standard error goes to the run's log.
measure() {  # LOG CMD...
  local log=$1; shift
  python3 - "$log" "$@" <<'PY'
import subprocess, sys, time
with open(sys.argv[1], "ab") as err:
    start = time.monotonic()
    code = subprocess.call(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=err)
    elapsed = time.monotonic() - start
if code != 0:
    sys.exit("command failed (%d): %s (see %s)" % (code, " ".join(sys.argv[2:]), sys.argv[1]))
print("%.3f" % elapsed)
PY
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%s to %s", lo, hi; else printf "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
log_lines() { wc -l < "$NGINX_PREFIX/logs/access.log"; }
served_since() {  # LINE_MARK
  sleep 0.3
  tail -n +"$(($1 + 1))" "$NGINX_PREFIX/logs/access.log" | awk '{ s += $4 } END { print s + 0 }'
}

# The link's rate in bit/s as iperf3 measures it, the server sending (as nginx does).
IPERF_ON=0
iperf_rate() {
  if [ "$IPERF_ON" = 0 ]; then
    wan_srv iperf3 -s -D -B "$WAN_SRV_ADDR" -p 5201 --pidfile "$WAN_DIR/iperf.pid" >/dev/null
    IPERF_ON=1
    sleep 0.5
  fi
  wan_cli timeout 60 iperf3 -c "$WAN_SRV_ADDR" -p 5201 -R -P 4 -O 2 -t 8 -J 2>/dev/null |
    python3 -c 'import json, sys; print("%.0f" % json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])'
}

wine_run() {  # GAME_DIR URL
  local winpath
  winpath="Z:$(printf '%s' "$1" | tr / '\\')"
  measure "$WORK/wine.log" ip netns exec "$WAN_CLI" env WINEPREFIX="$WORK/wineprefix" WINEDEBUG=-all \
    wine "$EXE" --url "$2" --key "$PUBKEY" "$winpath"
}

base_ready=0
tables=()
for l in ${links//,/ }; do
  read -r name delay jitter rate loss < <(link_spec "$l")
    spec="one-way delay $delay ms"
  [ "$jitter" = 0 ] || spec+=" +-$jitter ms"
  echo "== link $l: $name ($spec, $((rate * 8 / 1000000)) Mbit/s, loss $loss % each way)"
  wan_link_up "$WORK/link$l" "$delay" "$jitter" "$rate" "$loss"
  IPERF_ON=0
  NGINX_NETNS=$WAN_SRV NGINX_LISTEN=$WAN_SRV_ADDR:$PORT nginx_start "$WORK/www"
  if [ "$base_ready" = 0 ]; then
    # The folder every update starts from, installed once inside the server's namespace
    # (over its own loopback: not a run that counts).
    mkdir -p "$WORK/base1"
    wan_srv "$UPDATE" --url "$URL1" --key "$PUBKEY" "$WORK/base1" >/dev/null 2>>"$WORK/update.log"
    base_ready=1
  fi
  if [ -d "$WORK/wineprefix" ]; then
    wan_cli env WINEPREFIX="$WORK/wineprefix" WINEDEBUG=-all wineserver -p >/dev/null 2>&1
    WINE_ON=1
    wan_cli env WINEPREFIX="$WORK/wineprefix" WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1 || true
  fi
  ping_out=$(wan_cli ping -q -c 30 -i 0.2 -W 2 "$WAN_SRV_ADDR" || true)
  rtt=$(printf '%s\n' "$ping_out" | awk -F'[/ ]+' '/^rtt/ { print $8 / 1000; exit }')
  rtt_line=$(printf '%s\n' "$ping_out" | awk -F'[/ ]+' '/^rtt/ { printf "%.1f ms (%.1f to %.1f)", $8, $7, $9 }')
  ping_loss=$(printf '%s\n' "$ping_out" | awk -F', ' '/packet loss/ { print $3 }' | cut -d' ' -f1)
  wan_loss_set 0
  rate_a=$(iperf_rate)
  wan_loss_set "$loss"
  echo "   ping: $rtt_line, $ping_loss lost; iperf3 before the runs: $((rate_a / 1000000)) Mbit/s"

  installs=() wines=() curls=() updates=() vs_curl=() wine_vs_curl=()
  b_install=() b_wine=() b_curl=() b_update=()
  for r in $(seq 1 "$rounds"); do
    order="install wine curl update"
    [ $((r % 2)) = 0 ] && order="update curl wine install"
    line="   round $r:"
    declare -A t=()
    for kind in $order; do
      case $kind in
        install)
          rm -rf "$WORK/game"; mkdir -p "$WORK/game"; sync
          m=$(log_lines)
          t[install]=$(measure "$WORK/update.log" ip netns exec "$WAN_CLI" "$UPDATE" --url "$URL1" --key "$PUBKEY" "$WORK/game")
          b_install+=("$(served_since "$m")")
          diff -r -x launcher-data "$WORK/v1" "$WORK/game" >/dev/null || { echo "install result differs" >&2; exit 1; }
          installs+=("${t[install]}")
          ;;
        wine)
          [ -d "$WORK/wineprefix" ] || continue
          rm -rf "$WORK/game"; mkdir -p "$WORK/game"; sync
          m=$(log_lines)
          t[wine]=$(wine_run "$WORK/game" "$URL1")
          b_wine+=("$(served_since "$m")")
          diff -r -x launcher-data "$WORK/v1" "$WORK/game" >/dev/null || { echo "wine install result differs" >&2; exit 1; }
          wines+=("${t[wine]}")
          ;;
        curl)
          m=$(log_lines)
          t[curl]=$(measure "$WORK/curl.log" ip netns exec "$WAN_CLI" curl --silent --show-error --fail \
                      --parallel --parallel-max 8 -K "$WORK/urls.cfg")
          b_curl+=("$(served_since "$m")")
          curls+=("${t[curl]}")
          ;;
        update)
          rm -rf "$WORK/upd"; cp -a "$WORK/base1" "$WORK/upd"; sync
          m=$(log_lines)
          t[update]=$(measure "$WORK/update.log" ip netns exec "$WAN_CLI" "$UPDATE" --url "$URL2" --key "$PUBKEY" "$WORK/upd")
          b_update+=("$(served_since "$m")")
          diff -r -x launcher-data "$WORK/v2" "$WORK/upd" >/dev/null || { echo "update result differs" >&2; exit 1; }
          updates+=("${t[update]}")
          ;;
      esac
      line+=" $kind ${t[$kind]} s"
    done
    vs_curl+=("$(ratio "${t[install]}" "${t[curl]}")")
    [ -n "${t[wine]:-}" ] && wine_vs_curl+=("$(ratio "${t[wine]}" "${t[curl]}")")
    unset t
    echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
  done

  wan_loss_set 0
  rate_b=$(iperf_rate)
  wan_loss_set "$loss"
  rate_bits=$(( (rate_a + rate_b) / 2 ))
  echo "   iperf3 after the runs: $((rate_b / 1000000)) Mbit/s"

  # One row: what, times, bytes served, pair ratios against curl (empty: none).
  link_row() {
    local what=$1 times=$2 bytes=$3 pairs=$4 med link
    [ -n "$times" ] || { printf '| %s | skipped | | | | | |\n' "$what"; return; }
    med=$(printf '%s\n' $times | median)
    b=$(printf '%s\n' $bytes | median)
    link=$(awk -v b="$b" -v r="$rate_bits" -v t="$rtt" 'BEGIN { printf "%.2f", b * 8 / r + 12 * t }')
    printf '| %s | %.2f s | %s | %.1f MB | %s s | %s | %s |\n' "$what" "$med" "$(printf '%s\n' $times | spread)" \
      "$(awk -v b="$b" 'BEGIN { print b / 1e6 }')" "$link" "$(ratio "$med" "$link")" \
      "$( [ -n "$pairs" ] && printf '%s (%s)' "$(printf '%s\n' $pairs | median)" "$(printf '%s\n' $pairs | spread)" || echo -)"
  }
  table="link $l, $name: measured $(awk -v r="$rate_bits" 'BEGIN { printf "%.0f", r / 1e6 }') Mbit/s"
  table+=" (iperf3 $((rate_a / 1000000)) and $((rate_b / 1000000))), RTT $rtt_line, ping loss $ping_loss, $rounds rounds"$'\n'
  table+="| what | median | range | served | link time | / link | / curl |"$'\n'
  table+="|---|---|---|---|---|---|---|"$'\n'
  table+="$(link_row "fresh install, orv-update" "${installs[*]}" "${b_install[*]}" "${vs_curl[*]}")"$'\n'
  if [ -d "$WORK/wineprefix" ]; then
    table+="$(link_row "fresh install, orv-update.exe under wine" "${wines[*]}" "${b_wine[*]}" "${wine_vs_curl[*]}")"$'\n'
  else
    table+="| fresh install, orv-update.exe under wine | skipped: ${wine_note} | | | | | |"$'\n'
  fi
  table+="$(link_row "curl --parallel-max 8, same URLs" "${curls[*]}" "${b_curl[*]}" "")"$'\n'
  table+="$(link_row "update 1 to 2, orv-update" "${updates[*]}" "${b_update[*]}" "")"
  tables+=("$table")
  echo
  echo "$table"
  echo

  if [ "$WINE_ON" = 1 ]; then
    wan_cli env WINEPREFIX="$WORK/wineprefix" wineserver -k >/dev/null 2>&1 || true
    WINE_ON=0
  fi
  [ -f "$WAN_DIR/iperf.pid" ] && kill "$(cat "$WAN_DIR/iperf.pid")" 2>/dev/null || true
  nginx_stop
  wan_link_down
done

echo "== all links (mb $mb, $rounds rounds, load now $(cut -d' ' -f1-3 /proc/loadavg))"
for table in "${tables[@]}"; do echo; echo "$table"; done
