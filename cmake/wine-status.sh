#!/bin/sh
# Runs a test program under Wine (the command line is the arguments) and
# names a failing exit status on stderr. Wine now and then ends a process
# before the program prints a line; the status is then all a log shows.
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "qorvend: the process under Wine exited with status $status" >&2
fi
exit "$status"
