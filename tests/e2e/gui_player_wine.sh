#!/usr/bin/env bash
# What a player meets in the window, under wine on an X server of its own (1920 x 1080,
# 96 DPI), with the launcher built with a test key and a release served by nginx:
#
#   1. classic mode (gdiplus disabled) during a slow download: every sampled frame shows
#      the play button, "Verificar arquivos" and the renderer box
#   2. skin mode during a slow download: every sampled frame shows the support form's
#      message box, and a long paste brings up its scroll cue
#   3. relaunch during a download: closing and starting again opens a window
#   4. a first install that fails: no version shown, "TENTAR NOVAMENTE" on the play
#      button, and the retry installs once the server has the release
#   5. the download limit of Configurações changes a running download; the channel row
#      takes the folder to the beta channel and the version names it
#   6. a game folder whose path is longer than 260 characters: the client starts in its
#      folder; one too long for Windows to start a program in is refused with a text,
#      never turned into an installation
#   7. at 8 KB/s the bar moves between chunks; with the server gone the line tells of the
#      wait to reconnect; closing hides the window at once and ends the process within
#      the 3 s grace, during the download and when idle
#   8. PAUSAR under the bars during a slow download: a click pauses ("PAUSADO", CONTINUAR),
#      a second one continues and the release is installed exactly
#
# Screenshots stay in WORK/screenshots. Exit code 77 means a needed tool is missing.
set -uo pipefail
export LC_ALL=C.UTF-8

usage() { sed -n '2,19p' "$0"; exit 2; }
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
# The Windows build makes it (native_publisher): missing, the build is broken.
[ -x "$publisher" ] || { echo "FAIL: native orv-publish not built ($publisher); build the windows preset"; exit 1; }

# shellcheck source=../../scripts/lib/nginx.sh
source "$root/scripts/lib/nginx.sh"
# shellcheck source=lib/gui.sh
source "$root/tests/e2e/lib/gui.sh"

run="$work/run" shots="$work/screenshots"
rm -rf "$run" "$shots"
mkdir -p "$run" "$shots"
gui_prefix "$work/wineprefix" || exit 1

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
section() { echo "== $* (at $SECONDS s)"; }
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
  if ! wait_exit "$1" 30; then
    fail "the launcher did not end after its window closed ($(probe count | tr '\n' ' ')windows left)"
    shot not-ended
  fi
}
shot() { gui_shot "$shots/$1.png"; }
count() { gui_colour_count "$shots/$1.png" "$2" "$3"; }
set_skin_origin() {
  local origin
  origin=$(probe geometry | value clientorigin)
  gui_set_origin "${origin%,*}" "${origin#*,}"
}
# Pixels brighter than a grey level (50 % unless given) in a design rectangle: text or a
# lit picture.
lit_pixels() {
  local name=$1 l=$2 t=$3 r=$4 b=$5 level=${6:-50}
  convert "$shots/$name.png" -crop "$(( $(gui_sx "$r") - $(gui_sx "$l") ))x$(( $(gui_sy "$b") - $(gui_sy "$t") ))+$(gui_sx "$l")+$(gui_sy "$t")" \
    +repage -colorspace gray -threshold "$level%" -format "%[fx:int(mean*w*h+0.5)]" info:
}
# Pixels that differ between the same design rectangle of two screenshots.
changed_pixels() {
  local a=$1 b=$2 l=$3 t=$4 r=$5 bottom=$6 geometry
  geometry="$(( $(gui_sx "$r") - $(gui_sx "$l") ))x$(( $(gui_sy "$bottom") - $(gui_sy "$t") ))+$(gui_sx "$l")+$(gui_sy "$t")"
  convert "$shots/$a.png" -crop "$geometry" +repage "$work/crop-a.png"
  convert "$shots/$b.png" -crop "$geometry" +repage "$work/crop-b.png"
  compare -metric AE -fuzz 10% "$work/crop-a.png" "$work/crop-b.png" null: 2>&1 | cut -d' ' -f1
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
# GUI_PLAYER_ONLY="4 6" runs only those parts (while working on them).
want() { [ -z "${GUI_PLAYER_ONLY:-}" ] || [[ " $GUI_PLAYER_ONLY " == *" $1 "* ]]; }
gui_test_launcher "$root" "$publisher" "$refused_url" "$work" || { echo "FAIL: test-key launcher"; exit 1; }
launcher=$GUI_TEST_LAUNCHER key=$GUI_TEST_KEY

# One release: a client, a script and 12 MB of data that take minutes at the slow limit.
# nginx serves the folder www: the release tree in release/, and later/ is made only when
# the failed first install is to find it.
source_dir="$run/source" www="$run/www" tree="$run/www/release"
mkdir -p "$source_dir/data"
cp "$client" "$source_dir/otclient_dx.exe"
printf 'print("orv kelvane")\n' > "$source_dir/init.lua"
head -c 12000000 /dev/urandom > "$source_dir/data/world.bin"
"$publisher" release --pack-level 3 --key "$key" --game "$source_dir" --version 1 --out "$tree" >"$work/publish.log" 2>&1 ||
  { echo "FAIL: publish"; cat "$work/publish.log"; exit 1; }
nginx_start "$www" || exit 1
release_url="${NGINX_URL}release/"

game_folder() {  # DIR [LIMIT_KIB] [URL]: a game folder with a marker, the server and a limit
  mkdir -p "$1"
  printf 'print("old")\n' > "$1/init.lua"
  printf 'url=%s\r\n' "${3:-$release_url}" > "$1/launcher.ini"
  [ -z "${2:-}" ] || printf 'limit=%s\r\n' "$2" >> "$1/launcher.ini"
  cp "$launcher" "$1/ORV Kelvane.exe"
}

# ---------------------------------------------------------------- 1. classic controls
if want 1; then
section "classic mode: the controls during a slow download"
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
check "classic: PAUSAR offered while downloading" grep -qx "104 Button enabled PAUSAR" <<<"$controls"
status=$(count classic-sample-30 "560x48+$((cx + 40))+$((cy + 230))" "230,230,235")
check "classic: the status line is drawn ($status pixels)" test "$status" -gt 20
# The CPU the launcher's own process takes while downloading (shown, not asserted). Under
# wine it is the process whose command line is the program's own path.
exe_pid=$(ps -eo pid=,args= | awk '$0 ~ /[\/\\]classic[\/\\]ORV Kelvane\.exe$/ && $2 ~ /^([A-Z]:|\/)/ && $2 !~ /\/wine[a-z0-9-]*$/ { print $1; exit }')
if [ -n "$exe_pid" ] && [ -r "/proc/$exe_pid/stat" ]; then
  ticks_before=$(awk '{ print $14 + $15 }' "/proc/$exe_pid/stat")
  sleep 5
  ticks_after=$(awk '{ print $14 + $15 }' "/proc/$exe_pid/stat" 2>/dev/null || echo "$ticks_before")
  echo "   CPU of the launcher while downloading at 64 KB/s: $(( (ticks_after - ticks_before) * 100 / (5 * $(getconf CLK_TCK)) )) % of a core"
fi
close_launcher "$pid"
fi

# ---------------------------------------------------------------- 2. support form box
if want 2; then
section "skin mode: the support form during a slow download"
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
  if [ "$n" -lt 40000 ]; then
    echo "   sample $i: only $n pixels of the message box's colour"
    bad_frames=$((bad_frames + 1))
  fi
  sleep 0.07
done
check "support: every sampled frame shows the message box" test "$bad_frames" = 0
# A paste of 3481 characters is cut at 2000, and the player is told so and sees the count.
pasted=$(probe paste 3481 | value length)
check "support: the box keeps 2000 of the 3481 pasted characters (got $pasted)" test "$pasted" = 2000
sleep 1
shot support-pasted
status_ink=$(lit_pixels support-pasted 262 716 770 760 40)
check "support: a notice says the paste was cut ($status_ink lit pixels)" test "$status_ink" -gt 150
count_ink=$(lit_pixels support-pasted 262 662 594 710 40)
check "support: the count is shown near the limit ($count_ink lit pixels)" test "$count_ink" -gt 60
# The pasted text runs past the box: the cue beside it shows where the box stands.
cue_ink=$(lit_pixels support-pasted 776 478 780 646 30)
check "support: the scroll cue beside the box is drawn ($cue_ink lit pixels)" test "$cue_ink" -gt 8
want 3 || close_launcher "$pid"  # part 3 goes on with this launcher
fi

# ---------------------------------------------------------------- 3. relaunch
if want 3; then
section "closed during the download and started again at once"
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
fi

# ---------------------------------------------------------------- 4. failed first install
if want 4; then
section "a first install that fails, and its retry"
game="$run/first-install"
game_folder "$game" "" "${NGINX_URL}later/"
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
# How long the new window's picture stays black (shown, not asserted: a time).
echo "   first paint: the window was black for $(probe first-paint 30 | value black_ms) ms"
probe wait 30 >/dev/null || { echo "FAIL: the window did not open"; exit 1; }
set_skin_origin
for _ in $(seq 1 60); do
  shot first-install-failed
  gui_pixel_is "$shots/first-install-failed.png" "$(gui_sx 900)" "$(gui_sy 830)" 'r < 12 && g < 12 && b < 12' >/dev/null && break
  sleep 0.5
done
sleep 1
shot first-install-failed
check "the failure covers the download bar" \
  gui_pixel_is "$shots/first-install-failed.png" "$(gui_sx 900)" "$(gui_sy 830)" 'r < 12 && g < 12 && b < 12'
version_ink=$(lit_pixels first-install-failed 1380 964 1512 994 35)
check "no version is shown with nothing installed ($version_ink lit pixels)" test "$version_ink" -lt 3
# The play button is not dimmed: its face is redrawn with the retry's label.
check "the play button is lit for the retry" \
  gui_pixel_is "$shots/first-install-failed.png" "$(gui_sx 1060)" "$(gui_sy 800)" 'r > 150'
label_ink=$(lit_pixels first-install-failed 1070 820 1470 880)
check "the retry label is drawn on the button ($label_ink lit pixels)" test "$label_ink" -gt 800
cp -r "$tree" "$www/later"
gui_click_design 1270 850
for _ in $(seq 1 120); do grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt" 2>/dev/null && break; sleep 0.5; done
check "the retry installs release 1" grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt"
sleep 2
shot first-install-retried
version_ink=$(lit_pixels first-install-retried 1380 964 1512 994 35)
check "... and the installed version is shown ($version_ink lit pixels)" test "$version_ink" -gt 10
# The picture's own "JOGAR" is back: the button's face differs from the retry's.
face=$(changed_pixels first-install-failed first-install-retried 1060 800 1480 900)
check "... with the picture's JOGAR in place of the retry ($face pixels changed)" test "${face:-0}" -gt 3000
check "... and play is lit" gui_pixel_is "$shots/first-install-retried.png" "$(gui_sx 1270)" "$(gui_sy 850)" 'r > 200'
close_launcher "$pid"

# Panel texts of the skin folder written with CR LF and empty lines between the sections.
mkdir -p "$game/launcher-skin"
printf 'ARENA PvP\r\nTodos os dias.\r\n\r\nGUERRA DO CASTELO\r\nQuinta e domingo.\r\n\r\nBOSS GLOBAL\r\nQuatro vezes por dia.\r\n' \
  > "$game/launcher-skin/eventos.txt"
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
probe wait 30 >/dev/null || fail "the window did not open again"
set_skin_origin
sleep 2
gui_click_design 118 405  # sidebar: events
shot events-crlf
# Six lines and two empty ones: the text rows with ink, top to bottom, come in three pairs
# with a gap between pairs (an empty line that vanished would close the gaps).
rows=$(convert "$shots/events-crlf.png" -crop "$(( $(gui_sx 700) - $(gui_sx 262) ))x$(( $(gui_sy 640) - $(gui_sy 380) ))+$(gui_sx 262)+$(gui_sy 380)" \
  +repage -colorspace gray -threshold 50% -scale "1x$(( $(gui_sy 640) - $(gui_sy 380) ))!" -threshold 0 txt:- |
  awk -F'[ ,:]+' 'NR > 1 { lit = ($0 ~ /white|#FFFFFF/) } NR > 1 && lit && !prev { n++ } NR > 1 { prev = lit } END { print n + 0 }')
gaps=$(convert "$shots/events-crlf.png" -crop "$(( $(gui_sx 700) - $(gui_sx 262) ))x$(( $(gui_sy 640) - $(gui_sy 380) ))+$(gui_sx 262)+$(gui_sy 380)" \
  +repage -colorspace gray -threshold 50% -scale "1x$(( $(gui_sy 640) - $(gui_sy 380) ))!" -threshold 0 txt:- |
  awk 'NR > 1 { lit = ($0 ~ /white|#FFFFFF/); if (lit) { if (dark >= 12) g++; dark = 0 } else if (seen) dark++; if (lit) seen = 1 } END { print g + 0 }')
echo "   events panel: $rows text rows, $gaps wide gaps between them"
check "events: six lines of text" test "$rows" = 6
check "events: the empty lines keep the sections apart" test "$gaps" = 2
close_launcher "$pid"
fi

# ---------------------------------------------------------------- 5. download limit
if want 5; then
section "the download limit of Configurações on a running download"
game="$run/limit"
game_folder "$game" 64
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
probe wait 30 >/dev/null || { echo "FAIL: the window did not open"; exit 1; }
set_skin_origin
check "the download runs at 64 KB/s" wait_downloading limit-slow
gui_click_design 118 585  # sidebar: settings
shot limit-settings-64
row_ink=$(lit_pixels limit-settings-64 262 684 770 736)
check "the limit row is drawn ($row_ink lit pixels)" test "$row_ink" -gt 200
sleep 3
check "at 64 KB/s the 12 MB are far from done" test ! -f "$game/launcher-data/state.txt"
gui_click_design 500 710  # 1 MB/s
shot limit-settings-1mb
check "one click: limit=1024 saved" grep -q '^limit=1024' "$game/launcher.ini"
for _ in 1 2 3 4; do gui_click_design 500 710; done  # 2, 5, 10 MB/s, Sem limite
shot limit-settings-none
check "four more: limit=0 saved (Sem limite)" grep -q '^limit=0' "$game/launcher.ini"
changed_at=$(date +%s)
for _ in $(seq 1 60); do grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt" 2>/dev/null && break; sleep 0.5; done
check "without the limit the running download finishes at once" grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt"
echo "   done $(( $(date +%s) - changed_at )) s after the limit was lifted"
# Closed once the job has ended (play lit), not while it still finishes.
for _ in $(seq 1 40); do
  shot limit-done
  gui_pixel_is "$shots/limit-done.png" "$(gui_sx 1270)" "$(gui_sy 850)" 'r > 200' >/dev/null && break
  sleep 0.5
done
# The channel row below: a click chooses Testes, saves it and updates to the beta release;
# the version then names the channel ("versão 2 (testes)", wider than "versão 1").
"$publisher" release --pack-level 3 --key "$key" --game "$source_dir" --version 2 --out "$tree" --channel beta \
  >"$work/publish-beta.log" 2>&1 || { echo "FAIL: publish to beta"; cat "$work/publish-beta.log"; exit 1; }
row_ink=$(lit_pixels limit-done 262 742 770 768)
check "the channel row is drawn ($row_ink lit pixels)" test "$row_ink" -gt 100
gui_click_design 500 755
check "one click: channel=beta saved" grep -q '^channel=beta' "$game/launcher.ini"
for _ in $(seq 1 60); do grep -qx 'channel beta' "$game/launcher-data/state.txt" 2>/dev/null && break; sleep 0.5; done
check "the folder follows beta" grep -qE '^applied [0-9a-f]{64} 2$' "$game/launcher-data/state.txt"
sleep 1
shot channel-beta
version_ink=$(changed_pixels limit-done channel-beta 1300 964 1440 994)
check "the version names the channel ($version_ink pixels changed left of the old text)" test "$version_ink" -gt 20
close_launcher "$pid"
fi

# ---------------------------------------------------------------- 6. long folders
if want 6; then
section "long game folders"
# Components of 50 characters until the Windows path of the folder passes the length
# (counted, not asked of winepath, which gives nothing for paths that long).
run_win_length=$(winepath -w "$run" 2>/dev/null | tr -d '\r' | wc -c)
long_folder() {
  local length=$1 dir="$run/long" name chars
  name=$(printf 'pasta-longa-%038d' 0)
  chars=$((run_win_length + 5))
  while [ "$chars" -lt "$length" ]; do dir="$dir/$name"; chars=$((chars + 51)); done
  LONG_CHARS=$chars
  echo "$dir"
}
game=$(long_folder 266)
echo "   folder of about $(( ${#game} - ${#run} + run_win_length )) characters"
mkdir -p "$game"
game_folder "$game"
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
check "long folder: the window opens" probe wait 30
for _ in $(seq 1 120); do grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt" 2>/dev/null && break; sleep 0.5; done
check "long folder: release 1 installed there" grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt"
sleep 2
set_skin_origin
gui_click_design 1270 850
for _ in $(seq 1 50); do [ -f "$game/client-started.txt" ] && break; sleep 0.2; done
check "long folder: play starts the client in the game folder" test -f "$game/client-started.txt"
sed 's/^/   /' "$game/client-started.txt" 2>/dev/null
if probe dialog 1 > "$work/long-dialog.txt"; then
  sed 's/^/   a message box: /' "$work/long-dialog.txt"
  probe dialog-ok >/dev/null
  close_launcher "$pid"
else
  wait_exit "$pid" 20
  check "long folder: the launcher closes after play (got $EXIT_CODE)" test "$EXIT_CODE" = 0
fi

# Too long for the launcher to make its folder the current one: a text, never an install.
appdata=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)
rm -rf "$appdata/ORV Kelvane"
game=$(long_folder 523)
echo "   folder of about $(( ${#game} - ${#run} + run_win_length )) characters"
game_folder "$game"
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
# Either its window or its message box comes up.
outcome=none
for _ in $(seq 1 40); do
  if probe dialog 0 > "$work/long-dialog.txt"; then outcome=dialog; break; fi
  if [ "$(probe count | value count)" = 1 ]; then outcome=window; break; fi
  sleep 0.5
done
echo "   the very long folder's start shows a $outcome"
if [ "$outcome" = dialog ]; then
  sed 's/^/   /' "$work/long-dialog.txt"
  shot long-folder-refused
  check "very long folder: the text names the folder's length as the cause" grep -q "longo demais" "$work/long-dialog.txt"
  probe dialog-ok >/dev/null
  wait_exit "$pid" 20
  check "very long folder: the launcher ends (got $EXIT_CODE)" test "$EXIT_CODE" = 1
else
  # wine may take the folder as it is: then the launcher runs there.
  check "very long folder: the launcher runs in its folder" test "$outcome" = window
  for _ in $(seq 1 120); do grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt" 2>/dev/null && break; sleep 0.5; done
  check "very long folder: ... and updates it" grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt"
  sleep 2
  set_skin_origin
  gui_click_design 1270 850
  for _ in $(seq 1 50); do [ -f "$game/client-started.txt" ] && break; sleep 0.2; done
  if [ -f "$game/client-started.txt" ]; then
    pass "very long folder: play starts the client in the game folder"
    sed 's/^/   /' "$game/client-started.txt"
    wait_exit "$pid" 20
  elif probe dialog 5 > "$work/long-dialog.txt"; then
    sed 's/^/   /' "$work/long-dialog.txt"
    shot long-folder-play-refused
    check "very long folder: play is refused naming the folder's length" grep -q "longo demais" "$work/long-dialog.txt"
    probe dialog-ok >/dev/null
    close_launcher "$pid"
  else
    fail "very long folder: play neither started the client nor said why"
    close_launcher "$pid"
  fi
fi
check "very long folder: nothing was installed" test ! -e "$appdata/ORV Kelvane/instalado.txt"
fi

# ---------------------------------------------------------------- 7. slow line, outage, closing
if want 7; then
section "a trickle, an outage and closing within the grace"
# A slow link is the server's pace (the launcher's own limit reads what the socket already
# holds, which outlives the server): nginx again, at 8 KB/s.
nginx_stop
nginx_start "$www" 8k || exit 1
release_url="${NGINX_URL}release/"
game="$run/trickle"
game_folder "$game"
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
probe wait 30 >/dev/null || { echo "FAIL: the skin window did not open"; exit 1; }
set_skin_origin
check "trickle: the download is under way" wait_downloading trickle-start
sleep 4
shot trickle-a
sleep 6
shot trickle-b
# Six seconds at 8 KB/s are less than a pack frame or a chunk: only bytes counted as they
# arrive move the bar.
moved=$(changed_pixels trickle-a trickle-b 241 819 986 840)
check "trickle: the download bar moves between chunks ($moved pixels)" test "$moved" -gt 0
# The server goes away at once (a stop lets running answers finish).
# The master first: killed after its workers, it would start new ones in between, and
# those outlive the test.
master=$(cat "$NGINX_PREFIX/nginx.pid")
workers=$(pgrep -P "$master" || true)
kill -KILL "$master" 2>/dev/null
[ -z "$workers" ] || kill -KILL $workers 2>/dev/null
nginx_stop
detail=0
for i in $(seq -w 1 20); do
  sleep 0.5
  shot "outage-$i"
  detail=$(changed_pixels trickle-b "outage-$i" 560 790 987 817)
  [ "$detail" -gt 400 ] && break
done
check "outage: the download line changes to the wait ($detail pixels, after ${i}/2 s)" test "$detail" -gt 400
timed=$(probe close-timed 10)
echo "$timed" | sed 's/^/   closed during the download: /'
gone=$(echo "$timed" | value gone_ms) ended=$(echo "$timed" | value ended_ms)
check "closing during the download hides the window within 0.5 s (${gone} ms)" test "${gone/never/99999}" -le 500
check "... and ends the process within the 3 s grace (${ended} ms)" test "${ended/never/99999}" -le 3000
wait_exit "$pid" 10
nginx_start "$www" || exit 1
release_url="${NGINX_URL}release/"

game="$run/idle"
game_folder "$game"
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
probe wait 30 >/dev/null || { echo "FAIL: the skin window did not open"; exit 1; }
for _ in $(seq 1 120); do grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt" 2>/dev/null && break; sleep 0.5; done
sleep 2
timed=$(probe close-timed 10)
echo "$timed" | sed 's/^/   closed when idle: /'
ended=$(echo "$timed" | value ended_ms)
# Under wine about 2 s of this are the process's teardown after the launcher's last step.
check "closing when idle ends the process within the grace (${ended} ms)" test "${ended/never/99999}" -le 3000
wait_exit "$pid" 10
fi

# ---------------------------------------------------------------- 8. pause and continue
if want 8; then
section "pause and continue during a slow download"
game="$run/pause"
game_folder "$game" 64
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
probe wait 30 >/dev/null || { echo "FAIL: the skin window did not open"; exit 1; }
set_skin_origin
check "pause: the download is under way" wait_downloading pause-downloading
ink=0
for _ in $(seq 1 20); do
  shot pause-offered
  ink=$(lit_pixels pause-offered 826 918 986 954)
  [ "$ink" -gt 100 ] && break
  sleep 0.1
done
check "pause: PAUSAR is drawn under the bars ($ink lit pixels)" test "$ink" -gt 100
gui_click_design 906 936
title=0
for _ in $(seq 1 30); do
  shot pause-paused
  title=$(changed_pixels pause-offered pause-paused 240 790 640 817)
  [ "$title" -gt 100 ] && break
  sleep 0.2
done
check "pause: the title changes to \"PAUSADO\" ($title pixels)" test "$title" -gt 100
# The paused count is what was staged: the part of a pack frame still arriving is not kept,
# so at this pace it may well read 0.0 (no bar check here).
label=$(changed_pixels pause-offered pause-paused 826 918 986 954)
check "pause: the control now reads CONTINUAR ($label pixels changed)" test "$label" -gt 50
check "pause: nothing installed while paused" test ! -f "$game/launcher-data/state.txt"
# Without the limit the rest comes at once: Configurações, the limit row up to "Sem limite".
gui_click_design 118 585
for _ in 1 2 3 4 5; do gui_click_design 500 710; done
check "pause: limit=0 saved" grep -q '^limit=0' "$game/launcher.ini"
gui_click_design 906 936  # CONTINUAR
for _ in $(seq 1 120); do grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt" 2>/dev/null && break; sleep 0.5; done
check "continue: the update finishes" grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt"
check "continue: the installed data is the release's, byte for byte" cmp -s "$game/data/world.bin" "$source_dir/data/world.bin"
shot pause-continued
close_launcher "$pid"
fi

echo "screenshots: $shots (the run took $SECONDS s)"
if [ "$failures" -gt 0 ]; then echo "$failures check(s) FAILED"; exit 1; fi
echo "player gui under wine: all checks passed"
