#!/usr/bin/env bash
# start | stop the wineserver of the prefix that scripts/wine-run.sh uses.
# The first wine process of a run would otherwise start the server and the prefix's
# service processes (services.exe, winedevice.exe, ...), and they would inherit that
# process's standard output: ctest then waits for them to end before it counts the test
# as done (some 80 s for a binary that takes one, or until they go). Started here,
# persistent and with their stdio on /dev/null, they hold no test's output open; stop
# ends them.
ORV_CACHE=${ORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-kelvane}
export WINEPREFIX=${WINEPREFIX:-$ORV_CACHE/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win32
command -v wineserver >/dev/null 2>&1 || { echo "wineserver missing"; exit 0; }
case "${1:-}" in
  start)
    # A server already running for this prefix (one left persistent) is taken as it is.
    setsid wineserver -p </dev/null >/dev/null 2>&1 &
    # It forks into the background once its socket is ready.
    wait $! 2>/dev/null || true
    # The services start with the first program and stay while the server does.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    ;;
  *) echo "usage: $0 start|stop"; exit 2 ;;
esac
exit 0
