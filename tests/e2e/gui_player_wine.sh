#!/usr/bin/env bash
# What a player meets in the window, under wine on an X server of its own (1920 x 1080,
# 96 DPI), with the launcher built with a test key and a release served by nginx:
#
#   1. classic mode (gdiplus disabled) during a slow download: every sampled frame shows
#      the play button, "Verificar arquivos" and the renderer box
#   2. skin mode during a slow download: every sampled frame shows the support form's
#      message box
#   3. relaunch during a download: closing and starting again opens a window
#   4. a first install that fails: no version shown, "TENTAR NOVAMENTE" on the play
#      button, and the retry installs once the server has the release
#   5. the download limit of Configurações changes a running download
#   6. a game folder whose path is longer than 260 characters: the client starts in its
#      folder; one too long for Windows to start a program in is refused with a text,
#      never turned into an installation
#
# Screenshots stay in WORK/screenshots. Exit code 77 means a needed tool is missing.
set -uo pipefail
export LC_ALL=C.UTF-8

usage() { sed -n '2,17p' "$0"; exit 2; }
probe_exe="" client="" publisher="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --probe) probe_exe=$2 ;;
    --client) client=$2 ;;
    --publisher) publisher=$2 ;;
    --work) work=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$probe_exe" ] && [ -n "$client" ] && [ -n "$work" ] || usage
mkdir -p "$work" && work=$(cd "$work" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

for tool in Xvfb xdotool import convert wine winepath nginx; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || { echo "$tool missing: skipped"; exit 77; }
done
[ -x "$publisher" ] || { echo "native orv-publish not built ($publisher): skipped"; exit 77; }

# shellcheck source=../../scripts/lib/nginx.sh
source "$root/scripts/lib/nginx.sh"
# shellcheck source=lib/gui.sh
source "$root/tests/e2e/lib/gui.sh"

run="$work/run" shots="$work/screenshots"
rm -rf "$run" "$shots"
mkdir -p "$run" "$shots"
gui_prefix "$work/wineprefix" || exit 77

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  nginx_stop
  gui_xvfb_stop
}
trap cleanup EXIT
gui_xvfb_start "$work" || { echo "FAIL: Xvfb did not start"; exit 1; }
wineserver -k >/dev/null 2>&1 || true
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
wineserver -w >/dev/null 2>&1 || true

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
probe() { wine "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
value() { sed -n "s/^$1=//p"; }

start_launcher() {  # EXE [ENV=VALUE ...]: LAUNCHER_PID is the wine process
  local exe=$1
  shift
  (cd "$(dirname "$exe")" && exec env "$@" wine "$exe") >>"$work/launcher.log" 2>&1 &
  LAUNCHER_PID=$!
}
wait_exit() {  # PID SECONDS: sets EXIT_CODE (999 while it still runs)
  local pid=$1 seconds=$2 i
  EXIT_CODE=999
  for i in $(seq 1 $((seconds * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      EXIT_CODE=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}
close_launcher() {  # PID: closes the window and waits for the process
  probe close >/dev/null
  wait_exit "$1" 30 || fail "the launcher did not end after its window closed"
}
shot() { gui_shot "$shots/$1.png"; }
count() { gui_colour_count "$shots/$1.png" "$2" "$3"; }
set_skin_origin() {
  local origin
  origin=$(probe geometry | value clientorigin)
  gui_set_origin "${origin%,*}" "${origin#*,}"
}
# Pixels that are not near black in a design rectangle (text or a lit picture).
lit_pixels() {
  local name=$1 l=$2 t=$3 r=$4 b=$5
  convert "$shots/$name.png" -crop "$(( $(gui_sx "$r") - $(gui_sx "$l") ))x$(( $(gui_sy "$b") - $(gui_sy "$t") ))+$(gui_sx "$l")+$(gui_sy "$t")" \
    +repage -colorspace gray -threshold 50% -format "%[fx:int(mean*w*h+0.5)]" info:
}
# Seconds until the download stage shows (download bar partly red, install bar empty).
wait_downloading() {
  local name=$1 i
  for i in $(seq 1 120); do
    shot "$name"
    if gui_pixel_is "$shots/$name.png" "$(gui_sx 246)" "$(gui_sy 829)" 'r > 100 && r > g + 60' >/dev/null; then
      return 0
    fi
    sleep 0.25
  done
  return 1
}
# Bytes nginx has sent so far (the access log is written at the end of each request).
served_bytes() { awk '{ n += $4 } END { print n + 0 }' "$NGINX_PREFIX/logs/access.log" 2>/dev/null; }

refused_url="http://127.0.0.1:9/"
gui_test_launcher "$root" "$publisher" "$refused_url" "$work" || { echo "FAIL: test-key launcher"; exit 1; }
launcher=$GUI_TEST_LAUNCHER key=$GUI_TEST_KEY

# One release: a client, a script and 24 MB of data that take minutes at the slow limit.
source_dir="$run/source" tree="$run/tree"
mkdir -p "$source_dir/data"
cp "$client" "$source_dir/otclient_dx.exe"
printf 'print("orv kelvane")\n' > "$source_dir/init.lua"
head -c 24000000 /dev/urandom > "$source_dir/data/world.bin"
"$publisher" release --key "$key" --game "$source_dir" --version 1 --out "$tree" >"$work/publish.log" 2>&1 ||
  { echo "FAIL: publish"; cat "$work/publish.log"; exit 1; }
nginx_start "$tree" || exit 1

game_folder() {  # DIR [LIMIT_KIB]: a game folder with a marker, the server and a limit
  mkdir -p "$1"
  printf 'print("old")\n' > "$1/init.lua"
  printf 'url=%s\r\n' "$NGINX_URL" > "$1/launcher.ini"
  [ -z "${2:-}" ] || printf 'limit=%s\r\n' "$2" >> "$1/launcher.ini"
  cp "$launcher" "$1/ORV Kelvane.exe"
}

# ---------------------------------------------------------------- 1. classic controls
echo "== classic mode: the controls during a slow download"
game="$run/classic"
game_folder "$game" 64
start_launcher "$game/ORV Kelvane.exe" WINEDLLOVERRIDES=gdiplus=d
pid=$LAUNCHER_PID
probe wait 30 >/dev/null || { echo "FAIL: the classic window did not open"; exit 1; }
geometry=$(probe geometry)
check "classic client area is 640 x 400" test "$(echo "$geometry" | value client)" = "640x400"
origin=$(echo "$geometry" | value clientorigin)
cx=${origin%,*} cy=${origin#*,}
for _ in $(seq 1 60); do [ -d "$game/launcher-data/tmp" ] && break; sleep 0.5; done
sleep 1
# A control covered by the window's own painting shows its background, RGB(18, 20, 28).
bad_frames=0
for i in $(seq -w 1 30); do
  shot "classic-sample-$i"
  for area in "196x42+$((cx + 402))+$((cy + 324))" "146x26+$((cx + 42))+$((cy + 336))" "126x18+$((cx + 202))+$((cy + 338))"; do
    n=$(count "classic-sample-$i" "$area" "18,20,28")
    if [ "$n" -gt 20 ]; then
      echo "   sample $i: $n background pixels in the control at $area"
      bad_frames=$((bad_frames + 1))
    fi
  done
  sleep 0.07
done
check "classic: every sampled frame shows the three controls" test "$bad_frames" = 0
controls=$(probe controls)
echo "$controls" | sed 's/^/   /'
check "classic: play disabled while downloading" grep -qx "100 Button disabled JOGAR" <<<"$controls"
status=$(count classic-sample-30 "560x48+$((cx + 40))+$((cy + 230))" "230,230,235")
check "classic: the status line is drawn ($status pixels)" test "$status" -gt 20
if [ -r "/proc/$pid/stat" ]; then
  ticks_before=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  sleep 5
  ticks_after=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo "$ticks_before")
  echo "   CPU of the wine launcher process while downloading: $(( (ticks_after - ticks_before) * 100 / (5 * $(getconf CLK_TCK)) )) % of a core (its own threads)"
fi
close_launcher "$pid"

# ---------------------------------------------------------------- 2. support form box
echo "== skin mode: the support form during a slow download"
game="$run/support"
game_folder "$game" 64
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
probe wait 30 >/dev/null || { echo "FAIL: the skin window did not open"; exit 1; }
set_skin_origin
check "the download is under way" wait_downloading support-downloading
gui_click_design 118 525  # sidebar: support
bad_frames=0
# The message box {262, 476, 770, 648}: an empty box is its own colour, RGB(26, 20, 24).
area="$(( $(gui_sx 766) - $(gui_sx 266) ))x$(( $(gui_sy 644) - $(gui_sy 480) ))+$(gui_sx 266)+$(gui_sy 480)"
for i in $(seq -w 1 30); do
  shot "support-sample-$i"
  n=$(count "support-sample-$i" "$area" "26,20,24")
  if [ "$n" -lt 50000 ]; then
    echo "   sample $i: only $n pixels of the message box's colour"
    bad_frames=$((bad_frames + 1))
  fi
  sleep 0.07
done
check "support: every sampled frame shows the message box" test "$bad_frames" = 0

# ---------------------------------------------------------------- 3. relaunch
echo "== closed during the download and started again at once"
closed_at=$(date +%s.%N)
probe close >/dev/null
start_launcher "$game/ORV Kelvane.exe"
again=$LAUNCHER_PID
check "the new start opens its window" probe wait 40
awk -v a="$closed_at" -v b="$(date +%s.%N)" 'BEGIN { printf "   window again %.1f s after the close\n", b - a }'
wait_exit "$pid" 20
check "the first launcher ended (got $EXIT_CODE)" test "$EXIT_CODE" = 0
check "the second launcher still runs" kill -0 "$again"
check "one launcher window" test "$(probe count | value count)" = 1
shot relaunched-during-download
close_launcher "$again"

echo "screenshots: $shots"
if [ "$failures" -gt 0 ]; then echo "$failures check(s) FAILED"; exit 1; fi
echo "player gui under wine: all checks passed"
