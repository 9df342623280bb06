#!/usr/bin/env bash
# Starts (start) or stops (stop) the wineserver of the test prefix. One server
# kept alive for the whole run spares every test process Wine's start-up.
set -euo pipefail
export WINEPREFIX="${QORVEND_WINEPREFIX:-$HOME/.cache/qorvend/wineprefix}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
case "${1:-}" in
    start)
        mkdir -p "$WINEPREFIX"
        /usr/lib/wine/wineserver -p60 >/dev/null 2>&1 </dev/null
        /usr/lib/wine/wine64 wineboot >/dev/null 2>&1 </dev/null
        # Wine maps COM ports to the machine's /dev/ttyS* devices, of which
        # ttyS0 is the kernel console here: tests map their own ports only.
        find "$WINEPREFIX/dosdevices" -maxdepth 1 -name 'com*' -lname '/dev/ttyS*' -delete
        ;;
    stop)
        /usr/lib/wine/wineserver -k >/dev/null 2>&1 </dev/null || true
        ;;
    *)
        echo "usage: $0 start|stop" >&2
        exit 2
        ;;
esac
