#!/usr/bin/env bash
# DLL planting, tried as a player meets it: the launcher in a "Downloads" folder where a web
# page has dropped a winhttp.dll and a gdiplus.dll, under wine with Windows' search order for
# those names (WINEDLLOVERRIDES native first). The planted DLLs leave a marker and end the
# process with their own exit code as soon as anything loads them.
#
#   dll_search_wine.sh --launcher EXE --probe window_probe.exe --importer dll_importer.exe
#                      --planted DIR --work DIR
#
#   1. the set-up bites: a program that imports both DLLs at load time runs the planted ones
#   2. the launcher started from Downloads installs itself and its installed copy opens its
#      window; no planted DLL ran
#   3. a game folder inside Downloads holding the planted DLLs: the skin window opens (GDI+
#      from System32), no planted DLL ran
#   4. with gdiplus.dll missing altogether the launcher opens its classic window
# Exit code 77 means a needed tool is missing.
set -uo pipefail

usage() { sed -n '2,16p' "$0"; exit 2; }
launcher="" probe_exe="" importer="" planted="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --launcher) launcher=$2 ;;
    --probe) probe_exe=$2 ;;
    --importer) importer=$2 ;;
    --planted) planted=$2 ;;
    --work) work=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$launcher" ] && [ -n "$probe_exe" ] && [ -n "$importer" ] && [ -n "$planted" ] && [ -n "$work" ] || usage
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=lib/gui.sh
source "$here/lib/gui.sh"
gui_tools_present || { echo "skipped"; exit 77; }
mkdir -p "$work"
work=$(cd "$work" && pwd)
run="$work/run"
rm -rf "$run"
mkdir -p "$run"
gui_prefix "$work/wineprefix" || exit 77

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  gui_xvfb_stop
}
trap cleanup EXIT
gui_xvfb_start "$work" || { echo "FAIL: Xvfb did not start"; exit 1; }
wineserver -k >/dev/null 2>&1 || true

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
probe() { wine "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
value() { sed -n "s/^$1=//p"; }
# Windows looks for these beside the program first; wine does so with this override.
planting="winhttp=n,b;gdiplus=n,b"

# Runs a program from its own folder with the given DLL overrides and waits up to $3 seconds;
# EXIT_CODE is its exit code (999: still running, then it is left running).
run_in() {
  local overrides=$1 exe=$2 seconds=$3 pid i
  (cd "$(dirname "$exe")" && WINEDLLOVERRIDES=$overrides exec wine "$exe") >>"$work/programs.log" 2>&1 &
  pid=$!
  EXIT_CODE=999
  for i in $(seq 1 $((seconds * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; EXIT_CODE=$?; return 0; fi
    sleep 0.1
  done
}
plant() {  # folder dll...
  local folder=$1 dll
  shift
  for dll in "$@"; do cp "$planted/$dll" "$folder/$dll"; done
}
has_marker() { ls "$1" | grep -qix "$2.loaded"; }
no_marker() { ! ls "$1"/*.loaded >/dev/null 2>&1; }
close_launcher() {
  probe close
  probe wait-ended 20 >/dev/null
}

# ---------------------------------------------------------------- 1. the set-up bites
echo "== a load-time import takes the planted DLL"
for case in "winhttp.dll 71" "gdiplus.dll 72"; do
  dll=${case% *} code=${case#* }
  folder="$run/control-${dll%.dll}/Downloads"
  mkdir -p "$folder"
  cp "$importer" "$folder/"
  plant "$folder" "$dll"
  run_in "$planting" "$folder/$(basename "$importer")" 30
  check "the planted $dll ran in the importing program (exit $EXIT_CODE, its own code $code)" test "$EXIT_CODE" = "$code"
  # The loader names the module as the import table spells it (WINHTTP.dll).
  check "... and left its marker" has_marker "$folder" "$dll"
done

# ---------------------------------------------------------------- 2. installing from Downloads
echo "== the launcher in Downloads beside planted DLLs"
appdata=$(winepath -u 'C:\users' 2>/dev/null | tr -d '\r')
rm -rf "$appdata"/*/AppData/Local/"ORV Kelvane"
downloads="$run/user/Downloads"
mkdir -p "$downloads"
cp "$launcher" "$downloads/ORV Kelvane.exe"
plant "$downloads" winhttp.dll gdiplus.dll
run_in "$planting" "$downloads/ORV Kelvane.exe" 60
check "the installing run ends with 0 (got $EXIT_CODE)" test "$EXIT_CODE" = 0
check "the installed copy opens its window" probe wait 30
check "no planted DLL ran" no_marker "$downloads"
close_launcher

# ---------------------------------------------------------------- 3. a game folder in Downloads
echo "== a game unpacked in Downloads, planted DLLs beside the launcher"
game="$downloads/ORV Kelvane"
mkdir -p "$game"
printf 'print("old")\n' > "$game/init.lua"
printf 'url=http://127.0.0.1:9/\r\n' > "$game/launcher.ini"  # refused at once: nothing leaves the machine
cp "$launcher" "$game/ORV Kelvane.exe"
plant "$game" winhttp.dll gdiplus.dll
run_in "$planting" "$game/ORV Kelvane.exe" 2
check "the launcher keeps running" test "$EXIT_CODE" = 999
check "its window opens" probe wait 30
check "in skin mode: GDI+ came from System32 (client $(probe geometry | value client))" \
  test "$(probe geometry | value client)" = 1152x768
sleep 2  # the update job against the refused port has ended
check "no planted DLL ran" no_marker "$game"
close_launcher

# ---------------------------------------------------------------- 4. no GDI+ at all
echo "== gdiplus.dll missing"
rm -f "$game"/*.dll
run_in "gdiplus=" "$game/ORV Kelvane.exe" 2
check "the launcher starts without gdiplus.dll" test "$EXIT_CODE" = 999
check "its window opens" probe wait 30
check "in classic mode (client $(probe geometry | value client))" test "$(probe geometry | value client)" = 640x400
close_launcher

if [ "$failures" -gt 0 ]; then echo "$failures check(s) FAILED"; exit 1; fi
echo "dll search under wine: all checks passed"
