#!/usr/bin/env bash
# Starts the launcher under wine on an X display and waits for it to end; its exit code
# is the launcher's. The launcher works in the folder it lies in (its game folder).
#
#   run-launcher-wine.sh [--display :N] [--prefix DIR] [EXE]
#
# EXE defaults to build/windows/"ORV Kelvane.exe". The display defaults to $DISPLAY; the
# wine prefix to $WINEPREFIX, else the project's shared prefix (see wine-run.sh).
# Every program of one prefix shares one wine server: its desktop (and so its X display,
# taken from whichever program started the server) and the launcher's single-instance
# mutex. When other wine programs may be running on the shared prefix, pass a private
# copy with --prefix (tests/e2e/gui_wine.sh does).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

display=${DISPLAY:-}
exe="$here/../build/windows/ORV Kelvane.exe"
while [ $# -gt 0 ]; do
  case "$1" in
    --display) display=$2; shift 2 ;;
    --prefix) export WINEPREFIX=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) exe=$1; shift ;;
  esac
done
[ -n "$display" ] || { echo "no X display: give --display :N or set DISPLAY" >&2; exit 2; }
[ -f "$exe" ] || { echo "no launcher at: $exe" >&2; exit 2; }

export DISPLAY=$display
folder=$(cd "$(dirname "$exe")" && pwd)
cd "$folder"
exec "$here/wine-run.sh" "$folder/$(basename "$exe")"
