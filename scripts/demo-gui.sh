#!/usr/bin/env bash
# The launcher's window showing an update from a release server: builds "ORV Kelvane.exe"
# with the release's public key and the server as its built-in update URL, puts it in a
# fresh game folder and runs it under wine until the update is done.
#
#   scripts/demo-gui.sh --key-hex HEX (--url URL | --tree DIR) [--source DIR] [--out DIR]
#                       [--rate RATE] [--xvfb] [--timeout SECONDS]
#
#   --key-hex HEX   the release's Ed25519 public key (64 hex characters, orv-publish keygen)
#   --url URL       a running update server, e.g. the demo's nginx
#   --tree DIR      or a release tree (orv-publish release --out) to serve with nginx here
#   --rate RATE     with --tree: nginx limit_rate, e.g. 4m, to watch the download longer
#   --source DIR    the published game folder: the updated folder is compared with it
#   --out DIR       build folder, game folder and screenshots (default build/windows-demo)
#   --xvfb          use an X server of its own even when DISPLAY is set
#   --timeout S     give up when the update has not finished after S seconds (default 900)
#
# With DISPLAY set the window appears there and stays until the player closes it. Without
# it (or with --xvfb) the launcher runs under Xvfb: screenshots are taken during the update
# and after it, their paths printed, and the window is closed by its close button.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/nginx.sh
. "$ROOT/scripts/lib/nginx.sh"
# shellcheck source=../tests/e2e/lib/gui.sh
. "$ROOT/tests/e2e/lib/gui.sh"

key_hex="" url="" tree="" rate=0 source_dir="" out="$ROOT/build/windows-demo" xvfb=0 timeout=900
while [ $# -gt 0 ]; do
  case $1 in
    --key-hex) key_hex=${2:-}; shift ;;
    --url) url=${2:-}; shift ;;
    --tree) tree=${2:-}; shift ;;
    --rate) rate=${2:-}; shift ;;
    --source) source_dir=${2:-}; shift ;;
    --out) out=${2:-}; shift ;;
    --xvfb) xvfb=1 ;;
    --timeout) timeout=${2:-}; shift ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo-gui.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
die() { echo "demo-gui.sh: $*" >&2; exit 1; }
[[ $key_hex =~ ^[0-9a-f]{64}$ ]] || die "--key-hex needs the 64 lower-case hex characters of the public key"
[ -n "$url" ] || [ -n "$tree" ] || die "give the update server (--url) or a release tree to serve (--tree)"
[ -z "$url" ] || [ -z "$tree" ] || die "--url and --tree exclude each other"
[ -z "$tree" ] || [ -f "$tree/latest" ] || die "no release tree at $tree (its latest is missing)"
[ -z "$source_dir" ] || [ -d "$source_dir" ] || die "no game folder at $source_dir"
case $timeout in ''|*[!0-9]*) die "--timeout takes a number of seconds" ;; esac
gui_tools_present >&2 || die "the launcher's window needs Xvfb, xdotool, ImageMagick and wine (scripts/setup-deps.sh)"
command -v cmake >/dev/null || die "cmake missing"

if [ -t 1 ]; then B=$'\e[1m' D=$'\e[2m' G=$'\e[32m' N=$'\e[0m'; else B="" D="" G="" N=""; fi
info() { printf '   %s\n' "$*"; }
good() { printf '   %s%s%s\n' "$G" "$*" "$N"; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
shots="$out/screenshots" game="$out/game/ORV Kelvane"
launcher_pid=""
cleanup() {
  local status=$?
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
  nginx_stop
  gui_xvfb_stop
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "$tree" ]; then
  nginx_start "$(cd "$tree" && pwd)" "$rate" || die "nginx did not start"
  url=$NGINX_URL
  info "serving $tree at $url$([ "$rate" = 0 ] || echo " (limit $rate/s)")"
fi
case $url in */) ;; *) url="$url/" ;; esac
version=$(curl -fsS --max-time 10 "${url}latest" | sed -n 's/^version \([0-9]*\)$/\1/p' | tail -n1)
[ -n "$version" ] || die "no release pointer at ${url}latest"
info "the server offers release $version"

# ---------------------------------------------------------------- the launcher
build="$out/build"
info "building ORV Kelvane.exe with this key and default URL $url in $build"
t0=$(date +%s)
if ! { cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw32.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_PUBLIC_KEYS="$key_hex" \
         -DORV_DEFAULT_UPDATE_URL="$url" >"$out/configure.log" 2>&1 &&
       cmake --build "$build" --target orv_kelvane -j"${ORV_JOBS:-6}" >"$out/build.log" 2>&1; }; then
  tail -30 "$out/configure.log" "$out/build.log" >&2
  die "the launcher did not build (logs in $out)"
fi
good "built in $(( $(date +%s) - t0 )) s"

# A fresh game folder: the launcher and the marker an installation leaves, nothing else.
# No launcher.ini: the built-in URL is the one used.
rm -rf "$out/game" "$shots"
mkdir -p "$game" "$shots"
cp "$build/ORV Kelvane.exe" "$game/ORV Kelvane.exe"
printf 'Pasta de instalacao do ORV Kelvane.\r\n' > "$game/instalado.txt"

# A wine prefix of the demo's own, so the player's run leaves the shared one alone.
gui_prefix "$out/wineprefix" >&2 || die "no wine prefix"
visible=0
if [ -n "${DISPLAY:-}" ] && [ "$xvfb" = 0 ] && xdotool getmouselocation >/dev/null 2>&1; then
  visible=1
  info "showing the window on $DISPLAY"
else
  gui_xvfb_start "$out" >&2 || die "Xvfb did not start"
  info "no display to show it on: running under Xvfb ($DISPLAY), taking screenshots"
fi
wineserver -k >/dev/null 2>&1

(cd "$game" && exec wine "ORV Kelvane.exe") >"$out/launcher.log" 2>&1 &
launcher_pid=$!

window=""
for _ in $(seq 1 300); do
  window=$(xdotool search --onlyvisible --name '^ORV Kelvane$' 2>/dev/null | head -n1)
  [ -n "$window" ] && break
  kill -0 "$launcher_pid" 2>/dev/null || die "the launcher ended before its window opened (see $out/launcher.log)"
  sleep 0.1
done
[ -n "$window" ] || die "the launcher's window did not open"
eval "$(xdotool getwindowgeometry --shell "$window")"
gui_set_origin "$X" "$Y"
good "window open: ${WIDTH} x ${HEIGHT} at ${X},${Y}"

# ---------------------------------------------------------------- the update
applied() { grep -qE "^applied [0-9a-f]{64} $version\$" "$game/launcher-data/state.txt" 2>/dev/null; }
during=()
t0=$(date +%s)
n=0
while ! applied; do
  kill -0 "$launcher_pid" 2>/dev/null || die "the launcher ended during the update"
  [ $(( $(date +%s) - t0 )) -lt "$timeout" ] || die "the update did not finish within $timeout s"
  n=$((n + 1))
  name=$(printf 'during-%03d.png' "$n")
  gui_shot "$shots/$name" || continue
  # A window mapped but not painted yet is only black: not worth keeping.
  if [ "$(convert "$shots/$name" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format '%[fx:mean > 0.01]' info:)" = 1 ]; then
    during+=("$shots/$name")
  else
    rm -f "$shots/$name"
    n=$((n - 1))
  fi
  sleep 0.5
done
good "release $version applied in $(( $(date +%s) - t0 )) s"
sleep 2  # the window shows the outcome on its next timer tick
gui_shot "$shots/after.png"
if gui_pixel_is "$shots/after.png" "$(gui_sx 1270)" "$(gui_sy 850)" 'r > 200' >/dev/null; then
  good "the window offers JOGAR"
else
  info "the play button is not lit (is the game client missing from the release?)"
fi

if [ -n "$source_dir" ]; then
  if diff -r -x launcher-data -x "ORV Kelvane.exe" -x instalado.txt -x launcher.ini "$source_dir" "$game" >/dev/null; then
    good "the game folder holds exactly the published files"
  else
    die "the game folder differs from $source_dir"
  fi
fi

# Six of the shots taken during the update, evenly spread, are enough to follow it.
count=${#during[@]}
declare -A wanted=()
for k in 0 1 2 3 4 5; do
  [ "$count" -gt 1 ] && wanted[$(( (k * (count - 1) + 2) / 5 ))]=1 || wanted[0]=1
done
kept=()
for i in "${!during[@]}"; do
  if [ -n "${wanted[$i]:-}" ]; then kept+=("${during[$i]}"); else rm -f "${during[$i]}"; fi
done
echo "   ${B}screenshots${N} ($shots):"
for f in "${kept[@]}"; do info "during the update: $f"; done
info "after the update:  $shots/after.png"
info "game folder:       $game"

if [ "$visible" = 1 ]; then
  info "${D}the launcher stays open: close its window to end the demo$N"
  wait "$launcher_pid"
else
  gui_click_design 1505 27  # the close button
  for _ in $(seq 1 100); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$launcher_pid" 2>/dev/null; then die "the launcher did not close"; fi
  wait "$launcher_pid" || die "the launcher ended with an error"
  good "closed by its close button"
fi
launcher_pid=""
