#!/usr/bin/env bash
# Runs a Windows program under wine with the project's reusable prefix.
ORV_CACHE=${ORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-kelvane}
export WINEPREFIX=${WINEPREFIX:-$ORV_CACHE/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win32
exec wine "$@"
