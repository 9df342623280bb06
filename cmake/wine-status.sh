#!/bin/sh
# Runs a test program under Wine (the command line is the arguments) and
# names a failing exit status on stderr. Wine now and then ends a process
# before anything it printed reaches the log; the status, how long the
# process lasted and whether a wineserver was running are then all a log
# shows, and all there is to find the cause by.
start=$(date +%s%N)
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    lasted=$(( ($(date +%s%N) - start) / 1000000 ))
    server=unknown
    if command -v pgrep >/dev/null 2>&1; then
        server=no
        if pgrep -x wineserver >/dev/null 2>&1; then server=yes; fi
    fi
    echo "qorvend: the process under Wine exited with status $status after $lasted ms (wineserver running: $server)" >&2
fi
exit "$status"
