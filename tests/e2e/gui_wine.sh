#!/usr/bin/env bash
# The launcher as a player meets it: the real "ORV Kelvane.exe" under wine on an X server
# of its own (1920 x 1080, 96 DPI, no window manager), with its own wine prefix so that
# nothing else running under wine shares its mutex, desktop or display.
#
#   1. the window tests of ui_tests.exe, which need a display
#   2. installation from a folder without game files: installed copy, marker, shortcut
#   3. single instance, the canonical file name, the skin window's size and place
#   4. the classic mode (a launcher build whose graphics library "cannot start")
#   5. a launcher built with a test key updates a game folder from nginx (rate-limited):
#      screenshots while downloading and after, pixel checks of the bars and the play
#      button, clicks on the sidebar, the renderer rows, play and close; a release that
#      replaces the launcher itself restarts it; the success title is shown whole
#   6. the same launcher at 144 DPI (the prefix copy's LogPixels set for that run): a larger
#      window, and the success title of a further release again shown whole
#   7. a player whose local application data lies under "C:\users\Łódź" (letters outside the
#      ANSI code page): installation from a download folder named with them too, and the
#      installed copy's update from nginx, which replaces and restarts the launcher there
#
# Screenshots stay in WORK/screenshots. Exit code 77 means a needed tool is missing.
set -uo pipefail
# Folder names in UTF-8 reach wine intact only under a UTF-8 locale.
export LC_ALL=C.UTF-8

usage() { sed -n '2,14p' "$0"; exit 2; }
launcher="" classic="" lnk_reader="" probe_exe="" client="" window_tests="" publisher="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --launcher) launcher=$2 ;;
    --classic) classic=$2 ;;
    --lnk-reader) lnk_reader=$2 ;;
    --probe) probe_exe=$2 ;;
    --client) client=$2 ;;
    --window-tests) window_tests=$2 ;;
    --publisher) publisher=$2 ;;
    --work) work=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$launcher" ] && [ -n "$work" ] || usage
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

for tool in Xvfb xdotool import convert wine winepath nginx; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || { echo "$tool missing: skipped"; exit 77; }
done
# The Windows build makes it (native_publisher): missing, the build is broken.
[ -x "$publisher" ] || { echo "FAIL: native orv-publish not built ($publisher); build the windows preset"; exit 1; }
ORV_CACHE=${ORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-kelvane}
shared_prefix=${ORV_SHARED_WINEPREFIX:-$ORV_CACHE/wineprefix}
[ -f "$shared_prefix/system.reg" ] || { echo "no wine prefix (run scripts/setup-deps.sh): skipped"; exit 77; }

# shellcheck source=../../scripts/lib/nginx.sh
source "$root/scripts/lib/nginx.sh"
# shellcheck source=lib/gui.sh
source "$root/tests/e2e/lib/gui.sh"

run="$work/run" shots="$work/screenshots"
rm -rf "$run" "$shots"
mkdir -p "$run" "$shots"

# ---------------------------------------------------------------- wine prefix and X server
# A copy of the prepared prefix (fonts mapped for GDI+), made once and reused.
gui_prefix "$work/wineprefix" || exit 1

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  nginx_stop
  gui_xvfb_stop
}
trap cleanup EXIT

gui_xvfb_start "$work" || { echo "FAIL: Xvfb did not start"; exit 1; }
wineserver -k >/dev/null 2>&1 || true  # a server of an earlier run must not keep its display
# Every run starts at 96 DPI and with the prefix's own local application data, whatever a
# run that was killed during its 144 DPI or "Łódź" part left.
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
own_local_appdata='%USERPROFILE%\AppData\Local'
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
wine reg add "$shell_folders" /v 'Local AppData' /t REG_EXPAND_SZ /d "$own_local_appdata" /f >/dev/null 2>&1
wineserver -w >/dev/null 2>&1 || true

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

probe() { wine "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
lnk() { wine "$lnk_reader" "$@" 2>/dev/null | tr -d '\r'; }
value() { sed -n "s/^$1=//p"; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# Starts a launcher in the background from its own folder; LAUNCHER_PID is the wine process,
# whose exit code is the launcher's.
start_launcher() {
  local exe=$1
  (cd "$(dirname "$exe")" && exec wine "$exe") >>"$work/launcher.log" 2>&1 &
  LAUNCHER_PID=$!
}
# Waits up to $2 seconds for the process $1; sets EXIT_CODE (999: still running).
wait_exit() {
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

shot() { import -window root "$shots/$1.png"; }
# "r g b" of a screenshot pixel
pixel() {
  convert "$shots/$1.png" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:
}
# Window pixel of a skin design point (scale 0.75, halves away from zero).
sx() { echo $((origin_x + ($1 * 75 + 50) / 100)); }
sy() { echo $((origin_y + ($1 * 75 + 50) / 100)); }
# true when the pixel matches an awk condition on r, g, b
pixel_is() {
  local name=$1 x=$2 y=$3 condition=$4 rgb
  rgb=$(pixel "$name" "$x" "$y")
  echo "   pixel $name ($x, $y) = $rgb"
  echo "$rgb" | awk "{ r = \$1; g = \$2; b = \$3; exit !($condition) }"
}
# Number of pixels of exactly this colour in a region of a screenshot.
colour_count() {
  local name=$1 geometry=$2 colour=$3
  convert "$shots/$name.png" -crop "$geometry" +repage -format %c histogram:info: |
    awk -v c="($colour)" '{ gsub(/ /, "", $0) } index($0, c) { split($0, a, ":"); n += a[1] } END { print n + 0 }'
}
# Bright pixels (text) in a design rectangle of a screenshot.
bright_pixels() {
  local name=$1 l=$2 t=$3 r=$4 b=$5
  convert "$shots/$name.png" -crop "$(( $(sx "$r") - $(sx "$l") ))x$(( $(sy "$b") - $(sy "$t") ))+$(sx "$l")+$(sy "$t")" \
    +repage -colorspace gray -threshold 60% -format "%[fx:int(mean*w*h+0.5)]" info:
}
# Where the bright pixels (text) of a design rectangle lie, in design units at scale
# $scale_pct / 100: sets INK_LEFT and INK_RIGHT (0 0 when there are none).
scale_pct=75
design_x() { echo $(( ($1 - origin_x) * 100 / scale_pct )); }
screen_x() { echo $(( origin_x + ($1 * scale_pct + 50) / 100 )); }
screen_y() { echo $(( origin_y + ($1 * scale_pct + 50) / 100 )); }
text_ink() {
  local name=$1 l=$2 t=$3 r=$4 b=$5 x0 y0 box
  x0=$(screen_x "$l") y0=$(screen_y "$t")
  box=$(convert "$shots/$name.png" -crop "$(( $(screen_x "$r") - x0 ))x$(( $(screen_y "$b") - y0 ))+$x0+$y0" \
          +repage -colorspace gray -threshold 60% -bordercolor black -border 1 -format "%@" info:)
  # "%@" is the trim box WxH+X+Y of the white pixels (inside a 1-pixel black border).
  if [[ "$box" =~ ^([0-9]+)x[0-9]+\+([0-9]+)\+[0-9]+$ ]] && [ "${BASH_REMATCH[1]}" -lt "$(( $(screen_x "$r") - x0 ))" ]; then
    INK_LEFT=$(design_x $(( x0 + BASH_REMATCH[2] - 1 )))
    INK_RIGHT=$(design_x $(( x0 + BASH_REMATCH[2] - 1 + BASH_REMATCH[1] )))
  else
    INK_LEFT=0 INK_RIGHT=0
  fi
}
# The success title must show whole: it starts at the title's left, runs past the end of the
# title's own rectangle (x 640; the detail beside it is empty) and stops well before the
# bar's right end (x 986), where a cut text would reach with its ellipsis.
check_whole_title() {
  local name=$1
  text_ink "$name" 240 790 987 817
  echo "   title ink of $name from x $INK_LEFT to $INK_RIGHT (design units)"
  check "$2: the success title starts at the left" test "$INK_LEFT" -ge 236 -a "$INK_LEFT" -le 252
  check "$2: ... runs past x 640, where its own rectangle ends" test "$INK_RIGHT" -gt 650
  check "$2: ... and ends uncut, short of the bar's right end" test "$INK_RIGHT" -lt 950
}
# Takes screenshots until one shows the download stage: the download bar partly filled,
# the install row labelled ("INSTALANDO...", "0%") but its bar still empty.
wait_downloading() {
  local name=$1 i
  for i in $(seq 1 120); do
    shot "$name"
    if pixel_is "$name" "$(sx 246)" "$(sy 829)" 'r > 100 && r > g + 60' >/dev/null &&
       pixel_is "$name" "$(sx 980)" "$(sy 829)" 'r < 100' >/dev/null &&
       pixel_is "$name" "$(sx 246)" "$(sy 894)" 'r < 60 && g < 60' >/dev/null &&
       [ "$(bright_pixels "$name" 240 855 640 882)" -gt 5 ]; then
      return 0
    fi
    sleep 0.25
  done
  return 1
}
click_design() {
  xdotool mousemove "$(sx "$1")" "$(sy "$2")" click 1
  xdotool mousemove "$(sx 700)" "$(sy 150)"
  sleep 0.6
}
game_folder() {  # game folder with a marker and a local update URL
  mkdir -p "$1"
  printf 'print("old")\n' > "$1/init.lua"
  printf 'url=%s\r\n' "$2" > "$1/launcher.ini"
}
refused_url="http://127.0.0.1:9/"

# ---------------------------------------------------------------- 1. window tests
echo "== window tests on the display"
out=$(wine "$window_tests" --gtest_filter='Win32Window*' 2>&1 | tr -d '\r')
echo "$out" | grep -E '^\[  (PASSED|FAILED|SKIPPED) ' || true
if echo "$out" | grep -q '^\[  PASSED  \]' && ! echo "$out" | grep -qE '^\[  (FAILED|SKIPPED) '; then
  pass "window tests ran and passed on the display"
else
  fail "window tests on the display"; echo "$out" | tail -30
fi

# ---------------------------------------------------------------- test launcher build
gui_test_launcher "$root" "$publisher" "$refused_url" "$work" || { echo "FAIL: test-key launcher"; exit 1; }
key=$GUI_TEST_KEY
e2e_launcher=$GUI_TEST_LAUNCHER

# ---------------------------------------------------------------- 2. installation
echo "== installation"
folders=$(lnk folders)
appdata_win=$(echo "$folders" | value appdata)
desktop_win=$(echo "$folders" | value desktop)
install_win="$appdata_win\\ORV Kelvane"
appdata=$(unix_path "$appdata_win")
desktop=$(unix_path "$desktop_win")
install="$appdata/ORV Kelvane"
[ -n "$appdata" ] && [ -n "$desktop" ] || { echo "FAIL: no shell folders"; exit 1; }
rm -rf "$install" "$desktop/ORV Kelvane.lnk"

download="$run/download"
mkdir -p "$download"
cp "$e2e_launcher" "$download/ORV Kelvane.exe"
start_launcher "$download/ORV Kelvane.exe"
wait_exit "$LAUNCHER_PID" 60
check "installing run ends with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0
check "installed copy is the launcher" cmp -s "$e2e_launcher" "$install/ORV Kelvane.exe"
check "marker holds its 37 bytes" cmp -s <(printf 'Pasta de instalacao do ORV Kelvane.\r\n') "$install/instalado.txt"
check "desktop shortcut written" test -f "$desktop/ORV Kelvane.lnk"
link=$(lnk "$desktop_win\\ORV Kelvane.lnk")
echo "$link" | sed 's/^/   /'
target=$(echo "$link" | value target)
check "shortcut points at the installed copy" test "${target,,}" = "${install_win,,}\\orv kelvane.exe"
check "shortcut works in the installation folder" test "$(echo "$link" | value workdir)" = "$install_win"
check "shortcut description" test "$(echo "$link" | value description)" = "ORV Kelvane"
check "the installed copy opens its window" probe wait 30
check "download folder left as it was" test "$(ls -A "$download")" = "ORV Kelvane.exe"
shot install-window

# Started again from the download folder while the installed copy runs: it installs over
# what it can and the new installed copy only brings the first window forward.
start_launcher "$download/ORV Kelvane.exe"
wait_exit "$LAUNCHER_PID" 60
check "second installing run ends with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0
sleep 3
check "still one launcher window" test "$(probe count | value count)" = 1
probe close
check "installed copy closes" probe wait-gone 20
check "... and its process ends" probe wait-ended 20

# ---------------------------------------------------------------- 3. canonical name, single instance, geometry
echo "== game folder: canonical name, single instance, skin window"
game1="$run/game-other-name"
game_folder "$game1" "$refused_url"
cp "$launcher" "$game1/Launcher (1).exe"
start_launcher "$game1/Launcher (1).exe"
wait_exit "$LAUNCHER_PID" 30
check "other name ends with 0 after starting the canonical copy (got $EXIT_CODE)" test "$EXIT_CODE" = 0
check "canonical copy made" cmp -s "$launcher" "$game1/ORV Kelvane.exe"
check "canonical copy runs" probe wait 30
geometry=$(probe geometry)
echo "$geometry" | sed 's/^/   /'
check "skin client area is 1152 x 768" test "$(echo "$geometry" | value client)" = "1152x768"
check "skin window centred on the screen" test "$(echo "$geometry" | value clientorigin)" = "384,156"
origin=$(echo "$geometry" | value clientorigin)
origin_x=${origin%,*} origin_y=${origin#*,}

start_launcher "$game1/ORV Kelvane.exe"
wait_exit "$LAUNCHER_PID" 30
check "second instance ends with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0
check "second instance opens no window" test "$(probe count | value count)" = 1
sleep 1
shot skin-refused
# The job against the refused port has ended with its error; the error text covers the
# download bar (almost black behind it).
check "error cover over the download bar" pixel_is skin-refused "$(sx 900)" "$(sy 830)" 'r < 12 && g < 12 && b < 12'
# Nothing to play: the play button offers the retry instead (lit, not dimmed).
check "the play button offers the retry without a client" pixel_is skin-refused "$(sx 1060)" "$(sy 800)" 'r > 150'
click_design 1505 27  # close region
check "close region closes the window" probe wait-gone 20
check "... and its process ends" probe wait-ended 20

game2="$run/game-canonical-exists"
game_folder "$game2" "$refused_url"
cp "$client" "$game2/ORV Kelvane.exe"  # something else already carries the canonical name
cp "$launcher" "$game2/Other.exe"
start_launcher "$game2/Other.exe"
wait_exit "$LAUNCHER_PID" 30
check "other name with the canonical file present ends with 0" test "$EXIT_CODE" = 0
for _ in $(seq 1 50); do [ -f "$game2/client-started.txt" ] && break; sleep 0.2; done
check "existing canonical file started unchanged" cmp -s "$client" "$game2/ORV Kelvane.exe"
check "... in the game folder" grep -q "game-canonical-exists" "$game2/client-started.txt"

# ---------------------------------------------------------------- 4. classic mode
echo "== classic mode"
game3="$run/game-classic"
game_folder "$game3" "$refused_url"
cp "$classic" "$game3/ORV Kelvane.exe"
start_launcher "$game3/ORV Kelvane.exe"
classic_pid=$LAUNCHER_PID
check "classic window opens" probe wait 30
sleep 2
geometry=$(probe geometry)
check "classic client area is 640 x 400" test "$(echo "$geometry" | value client)" = "640x400"
controls=$(probe controls)
echo "$controls" | sed 's/^/   /'
check "play button offers the retry after the failed job" grep -qx "100 Button enabled TENTAR NOVAMENTE" <<<"$controls"
check "file-check button, enabled after the job" grep -qx "101 Button enabled Verificar arquivos" <<<"$controls"
check "renderer box" grep -qE "^102 ComboBox enabled" <<<"$controls"
check "update channel box" grep -qE "^103 ComboBox enabled" <<<"$controls"
shot classic
origin=$(echo "$geometry" | value clientorigin)
cx=${origin%,*} cy=${origin#*,}
check "classic background colour" pixel_is classic $((cx + 10)) $((cy + 10)) 'r == 18 && g == 20 && b == 28'
check "classic bar track, empty after the failure" pixel_is classic $((cx + 320)) $((cy + 291)) 'r == 40 && g == 44 && b == 58'
title=$(colour_count classic "640x80+$cx+$((cy + 70))" "240,150,40")
check "classic title drawn ($title pixels)" test "$title" -gt 200
status=$(colour_count classic "560x48+$((cx + 40))+$((cy + 230))" "230,230,235")
check "classic status text drawn ($status pixels)" test "$status" -gt 20
probe close
wait_exit "$classic_pid" 20
check "classic window closed ends with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0

# ---------------------------------------------------------------- 5. update from nginx
echo "== update from nginx"
source_dir="$run/source" tree="$run/tree" game="$run/game-update"
mkdir -p "$source_dir/data"
cp "$client" "$source_dir/otclient_dx.exe"
printf 'print("orv kelvane")\n' > "$source_dir/init.lua"
head -c 24000000 /dev/urandom > "$source_dir/data/world.bin"
printf 'texto\n' > "$source_dir/data/readme.txt"
"$publisher" release --no-packs --key "$key" --game "$source_dir" --version 1 --out "$tree" >"$work/publish.log" 2>&1 ||
  { echo "FAIL: publish"; cat "$work/publish.log"; exit 1; }
# Releases without packs here: the window is watched during downloads that nginx slows per
# response, paced for objects on six connections (one pack run on one connection would take
# several times as long); installs from packs have tests of their own.
# nginx lets every response send one second's worth at once, so the rate per response must
# stay below the typical object size for the limit to bite: about 1 MB/s with 6 workers.
nginx_start "$tree" 150k || exit 1
game_folder "$game" "$NGINX_URL"
cp "$e2e_launcher" "$game/ORV Kelvane.exe"
start_launcher "$game/ORV Kelvane.exe"
update_pid=$LAUNCHER_PID
check "update window opens" probe wait 30
check "a screenshot shows the download under way" wait_downloading downloading
check "install bar still empty while downloading" pixel_is downloading "$(sx 246)" "$(sy 894)" 'r < 60 && g < 60'
check "play dimmed while the job runs" pixel_is downloading "$(sx 1270)" "$(sy 850)" 'r < 140'
for i in $(seq 1 240); do [ -f "$game/launcher-data/state.txt" ] && break; sleep 0.5; done
check "state file written" grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt"
sleep 2
check "game file updated" cmp -s "$source_dir/init.lua" "$game/init.lua"
check "large file downloaded" cmp -s "$source_dir/data/world.bin" "$game/data/world.bin"
check "client in place" cmp -s "$source_dir/otclient_dx.exe" "$game/otclient_dx.exe"
shot updated
check "download bar full" pixel_is updated "$(sx 980)" "$(sy 829)" 'r > 200 && g < 120'
check "install bar full" pixel_is updated "$(sx 980)" "$(sy 894)" 'r > 150 && g > 150 && b > 150'
check "play button lit" pixel_is updated "$(sx 1270)" "$(sy 850)" 'r > 200'
check_whole_title updated "1152 x 768"

click_design 118 585  # sidebar: settings
shot settings
check "settings entry selected" pixel_is settings "$(sx 17)" "$(sy 600)" 'r > 200 && g < 70 && b < 70'
check "settings panel shows its rows" pixel_is settings "$(sx 765)" "$(sy 410)" 'r == 22 && g == 17 && b == 21'
click_design 400 470  # renderer OpenGL
check "OpenGL row writes renderer=gl at once" grep -q '^renderer=gl' "$game/launcher.ini"
check "... and keeps the url" grep -qF "url=$NGINX_URL" "$game/launcher.ini"
click_design 400 410  # renderer DirectX
check "DirectX row writes renderer=dx" grep -q '^renderer=dx' "$game/launcher.ini"
click_design 1270 850  # play
for i in $(seq 1 50); do [ -f "$game/client-started.txt" ] && break; sleep 0.2; done
check "play starts the client" test -f "$game/client-started.txt"
check "... with its quoted name as command line" grep -qx 'commandline="otclient_dx.exe"' "$game/client-started.txt"
wait_exit "$update_pid" 20
check "the launcher closes after play, with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0

# Up to date on the next start; the close region ends it with 0.
rm -f "$game/client-started.txt"
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
check "launcher opens again" probe wait 30
sleep 3
shot up-to-date
check "up to date: bars full" pixel_is up-to-date "$(sx 980)" "$(sy 894)" 'r > 150 && g > 150'
click_design 1505 27
wait_exit "$pid" 20
check "close region ends the launcher with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0

# Closed while downloading release 2: the job is asked to stop and the process ends.
head -c 24000000 /dev/urandom > "$source_dir/data/world.bin"
"$publisher" release --no-packs --key "$key" --game "$source_dir" --version 2 --out "$tree" >>"$work/publish.log" 2>&1
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
probe wait 30 >/dev/null
check "second release downloading" wait_downloading downloading-2
cp "$game/data/world.bin" "$run/world-1.bin"
closed_at=$(date +%s.%N)
click_design 1505 27
wait_exit "$pid" 20
check "closed while downloading, the launcher ends with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0
awk -v a="$closed_at" -v b="$(date +%s.%N)" 'BEGIN { printf "   the process ended %.1f s after the click\n", b - a }'
# Whatever the job had reached, the state names what is on disk.
if grep -qE '^applied [0-9a-f]{64} 1$' "$game/launcher-data/state.txt"; then
  check "release 1 recorded and its data intact" cmp -s "$run/world-1.bin" "$game/data/world.bin"
else
  check "release 2 recorded and its data complete" cmp -s "$source_dir/data/world.bin" "$game/data/world.bin"
fi
check "the other game data is intact" cmp -s "$source_dir/init.lua" "$game/init.lua"

# Release 3 replaces the launcher itself: it swaps its own file aside, restarts as the new
# executable (which must not take itself for a second instance) and clears the side file.
cp "$e2e_launcher" "$source_dir/ORV Kelvane.exe"
printf 'release 3' >> "$source_dir/ORV Kelvane.exe"
"$publisher" release --no-packs --key "$key" --game "$source_dir" --version 3 --out "$tree" >>"$work/publish.log" 2>&1
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
wait_exit "$pid" 120
check "the replaced launcher ends with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0
check "the new launcher is in place" cmp -s "$source_dir/ORV Kelvane.exe" "$game/ORV Kelvane.exe"
check "the restarted launcher opens its window" probe wait 30
check "release 3 recorded" grep -qE '^applied [0-9a-f]{64} 3$' "$game/launcher-data/state.txt"
sleep 2
shot relaunched
probe close
probe wait-ended 20 >/dev/null
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
probe wait 30 >/dev/null
check "the old executable's side file is gone after a start" test ! -e "$game/ORV Kelvane.exe.orvold"
probe close
wait_exit "$pid" 20

# ---------------------------------------------------------------- 6. 144 DPI
echo "== 144 DPI"
set_dpi() {
  wineserver -k >/dev/null 2>&1 || true
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1 || true
}
set_dpi 144
printf 'print("orv kelvane 4")\n' > "$source_dir/init.lua"
"$publisher" release --no-packs --key "$key" --game "$source_dir" --version 4 --out "$tree" >>"$work/publish.log" 2>&1
start_launcher "$game/ORV Kelvane.exe"
pid=$LAUNCHER_PID
check "the launcher opens at 144 DPI" probe wait 30
geometry=$(probe geometry)
echo "$geometry" | sed 's/^/   /'
client=$(echo "$geometry" | value client)
origin=$(echo "$geometry" | value clientorigin)
origin_x=${origin%,*} origin_y=${origin#*,}
# 144 DPI allows the full design; the 1080-pixel-high screen limits it to 94 % of its height.
check "144 DPI: the skin window is 1523 x 1015 (got $client)" test "$client" = "1523x1015"
scale_pct=$(( ${client%x*} * 100 / 1536 ))
for i in $(seq 1 120); do grep -qE '^applied [0-9a-f]{64} 4$' "$game/launcher-data/state.txt" && break; sleep 0.5; done
check "release 4 recorded" grep -qE '^applied [0-9a-f]{64} 4$' "$game/launcher-data/state.txt"
sleep 2
shot updated-144dpi
check_whole_title updated-144dpi "144 DPI"
probe close
wait_exit "$pid" 20
set_dpi 96

# ---------------------------------------------------------------- 7. folders named Łódź
echo "== installation and update in folders named Łódź"
set_local_appdata() {
  wineserver -k >/dev/null 2>&1 || true
  wine reg add "$shell_folders" /v 'Local AppData' /t REG_EXPAND_SZ /d "$1" /f >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1 || true
}
lodz_appdata_win='C:\users\Łódź\AppData\Local'
set_local_appdata "$lodz_appdata_win"
mkdir -p "$(unix_path "$lodz_appdata_win")"  # an account's folder exists before its first program
check "the shell reports the player's folder" test "$(lnk folders | value appdata)" = "$lodz_appdata_win"
install_win="$lodz_appdata_win\ORV Kelvane"
install=$(unix_path "$install_win")
rm -rf "$install" "$desktop/ORV Kelvane.lnk"
# The full speed of nginx this time; the installed copy finds its update server in the
# settings beside it (the test launcher's built-in one is a refused port).
nginx_stop
nginx_start "$tree" || exit 1
mkdir -p "$install"
printf 'url=%s\r\n' "$NGINX_URL" > "$install/launcher.ini"
download="$run/Baixados de Łódź"
mkdir -p "$download"
cp "$e2e_launcher" "$download/ORV Kelvane.exe"
start_launcher "$download/ORV Kelvane.exe"
wait_exit "$LAUNCHER_PID" 60
check "Łódź: the installing run ends with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0
check "Łódź: marker holds its 37 bytes" cmp -s <(printf 'Pasta de instalacao do ORV Kelvane.\r\n') "$install/instalado.txt"
link=$(lnk "$desktop_win\ORV Kelvane.lnk")
echo "$link" | sed 's/^/   /'
# The item list, which the shell opens: wine keeps the link's plain target path only in the
# ANSI code page (look-alike letters), Windows also in UTF-16.
check "Łódź: the shortcut opens the installed copy" test "$(echo "$link" | value opens)" = "$install_win\ORV Kelvane.exe"
check "Łódź: ... in the installation folder" test "$(echo "$link" | value workdir)" = "$install_win"
for i in $(seq 1 120); do grep -qE '^applied [0-9a-f]{64} 4$' "$install/launcher-data/state.txt" 2>/dev/null && break; sleep 0.5; done
check "Łódź: the installed copy updated its folder to release 4" \
  grep -qE '^applied [0-9a-f]{64} 4$' "$install/launcher-data/state.txt"
check "Łódź: game data downloaded" cmp -s "$source_dir/data/world.bin" "$install/data/world.bin"
check "Łódź: game script in place" cmp -s "$source_dir/init.lua" "$install/init.lua"
check "Łódź: the release's launcher replaced the installed one" cmp -s "$source_dir/ORV Kelvane.exe" "$install/ORV Kelvane.exe"
check "Łódź: the restarted launcher opens its window" probe wait 30
sleep 2
shot lodz-restarted
probe close
check "Łódź: the launcher closes" probe wait-ended 20
start_launcher "$install/ORV Kelvane.exe"
pid=$LAUNCHER_PID
check "Łódź: it starts again from its folder" probe wait 30
check "Łódź: the old executable's side file is gone after a start" test ! -e "$install/ORV Kelvane.exe.orvold"
probe close
wait_exit "$pid" 20
check "Łódź: ... and ends with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0
set_local_appdata "$own_local_appdata"
rm -f "$desktop/ORV Kelvane.lnk"

echo "screenshots: $shots"
if [ "$failures" -gt 0 ]; then echo "$failures check(s) FAILED"; exit 1; fi
echo "gui under wine: all checks passed"
