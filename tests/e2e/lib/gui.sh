# Shell helpers for running the launcher under wine on an X server of its own and looking
# at it the way a player would: screenshots, pixels, clicks at skin design points.
#   gui_tools_present                  true when Xvfb, xdotool, ImageMagick and wine are there
#   gui_prefix DIR                     wine prefix DIR, a copy of the project's prepared prefix
#                                      (fonts mapped for GDI+), made once and reused; exports
#                                      WINEPREFIX, WINEDEBUG, WINEARCH
#   gui_xvfb_start LOGDIR              Xvfb 1920 x 1080 x 24 on a free display; exports DISPLAY
#   gui_xvfb_stop
#   gui_shot FILE                      screenshot of the whole screen (PNG)
#   gui_pixel FILE X Y                 "r g b" of a screenshot pixel
#   gui_pixel_is FILE X Y CONDITION    the pixel satisfies an awk condition on r, g, b
#   gui_colour_count FILE GEOMETRY RGB pixels of exactly colour "r,g,b" in WxH+X+Y
#   gui_set_origin X Y                 the skin window's client origin on the screen
#   gui_sx V / gui_sy V                screen pixel of a design coordinate (scale 0.75)
#   gui_click_design X Y               click a design point, then park the mouse off regions
#   gui_test_launcher ROOT PUBLISHER REFUSED_URL LOG_DIR
#                                      builds (once per key) the launcher with a test key
#                                      built in, in ROOT/build/windows-e2e; sets
#                                      GUI_TEST_LAUNCHER, GUI_TEST_KEY (PEM) and GUI_TEST_KEY_HEX
# Sourced by the wine end-to-end scripts and the demo.

gui_tools_present() {
  local tool
  for tool in Xvfb xdotool import convert wine winepath rsync; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool missing"; return 1; }
  done
}

gui_prefix() {
  local dir=$1
  local cache=${ORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-kelvane}
  local shared=${ORV_SHARED_WINEPREFIX:-$cache/wineprefix}
  [ -f "$shared/system.reg" ] || { echo "no wine prefix at $shared (run scripts/setup-deps.sh)"; return 1; }
  if [ ! -f "$dir/.orv-gui-copy" ]; then
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    # The unit binaries under wine write their temporary folders into the shared prefix's
    # Temp while this copy runs beside them: those come and go, so they are left out.
    rsync -a --exclude '/drive_c/users/*/Temp/*' "$shared/" "$dir/" || return 1
    touch "$dir/.orv-gui-copy"
  fi
  export WINEPREFIX=$dir WINEDEBUG=-all WINEARCH=win32
}

GUI_XVFB_PID=""
gui_xvfb_start() {
  local logdir=$1 number="" i
  mkdir -p "$logdir"
  rm -f "$logdir/display"
  # Xvfb picks a free display number itself and writes it to the file.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$logdir/display" >"$logdir/xvfb.log" 2>&1 &
  GUI_XVFB_PID=$!
  for i in $(seq 1 100); do
    number=$(tr -dc 0-9 < "$logdir/display" 2>/dev/null)
    [ -n "$number" ] && break
    sleep 0.1
  done
  [ -n "$number" ] || { echo "Xvfb did not start"; cat "$logdir/xvfb.log"; return 1; }
  export DISPLAY=":$number"
}

gui_xvfb_stop() {
  [ -n "$GUI_XVFB_PID" ] || return 0
  kill "$GUI_XVFB_PID" 2>/dev/null
  wait "$GUI_XVFB_PID" 2>/dev/null
  GUI_XVFB_PID=""
}

gui_shot() { import -window root "$1"; }

gui_pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:
}

gui_pixel_is() {
  local file=$1 x=$2 y=$3 condition=$4 rgb
  rgb=$(gui_pixel "$file" "$x" "$y")
  echo "   pixel $(basename "$file") ($x, $y) = $rgb"
  echo "$rgb" | awk "{ r = \$1; g = \$2; b = \$3; exit !($condition) }"
}

gui_colour_count() {
  local file=$1 geometry=$2 colour=$3
  convert "$file" -crop "$geometry" +repage -format %c histogram:info: |
    awk -v c="($colour)" '{ gsub(/ /, "", $0) } index($0, c) { split($0, a, ":"); n += a[1] } END { print n + 0 }'
}

GUI_ORIGIN_X=0 GUI_ORIGIN_Y=0
gui_set_origin() { GUI_ORIGIN_X=$1 GUI_ORIGIN_Y=$2; }
# A 1920 x 1080 screen at 96 DPI gives scale 0.75; pixels round halves away from zero.
gui_sx() { echo $((GUI_ORIGIN_X + ($1 * 75 + 50) / 100)); }
gui_sy() { echo $((GUI_ORIGIN_Y + ($1 * 75 + 50) / 100)); }

gui_click_design() {
  xdotool mousemove "$(gui_sx "$1")" "$(gui_sy "$2")" click 1
  xdotool mousemove "$(gui_sx 700)" "$(gui_sy 150)"
  sleep 0.6
}

# The launcher of the update checks carries a test key; its default URL is a refused local
# port so that no run ever leaves this machine.
gui_test_launcher() {
  local root=$1 publisher=$2 refused_url=$3 logs=$4 build built=0
  build="$root/build/windows-e2e"
  GUI_TEST_KEY="$build/gui-test-key.pem"
  mkdir -p "$build" "$logs"
  # The scripts that share this key and build may run at the same time: one makes them,
  # the others wait for it and find them done.
  exec 8>"$build/.e2e-build.lock"
  flock -x 8
  if [ ! -f "$GUI_TEST_KEY" ] || [ ! -s "$build/gui-test-key.hex" ]; then
    "$publisher" keygen --out "$GUI_TEST_KEY" | grep -oE '\b[0-9a-f]{64}\b' | tail -n1 > "$build/gui-test-key.hex"
  fi
  GUI_TEST_KEY_HEX=$(cat "$build/gui-test-key.hex")
  echo "== building the test-key launcher in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_PUBLIC_KEYS="$GUI_TEST_KEY_HEX" \
    -DORV_DEFAULT_UPDATE_URL="$refused_url" >"$logs/e2e-configure.log" 2>&1 &&
    cmake --build "$build" --target orv_kelvane -j6 >"$logs/e2e-build.log" 2>&1 && built=1
  flock -u 8
  exec 8>&-
  if [ "$built" != 1 ]; then
    echo "the test-key launcher did not build"; tail -30 "$logs/e2e-configure.log" "$logs/e2e-build.log"
    return 1
  fi
  GUI_TEST_LAUNCHER="$build/ORV Kelvane.exe"
}
