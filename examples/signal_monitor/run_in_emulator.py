#!/usr/bin/env python3
"""Runs signal_monitor in qorvend-host with monitor.dbc, monitor.log and
monitor.values, a key 's' at 0.5 s, and checks what it printed and sent."""
import os
import re
import subprocess
import sys

host, plugin = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))
result = subprocess.run([host, "--no-status", "--dbc", os.path.join(here, "monitor.dbc"),
                         "--replay", os.path.join(here, "monitor.log"),
                         "--values", os.path.join(here, "monitor.values"),
                         "--key", "0.5:s", "--duration", "5", plugin],
                        capture_output=True, text=True, timeout=60)
out = result.stdout
print(out)
print(result.stderr, file=sys.stderr)
assert result.returncode == 0, result.returncode
assert "signal_monitor: DB_Trigger_varnox is 0x120 on network 0\n" in out
# By 0.5 s the frames of 0.1, 0.2 and 0.3 s have arrived, the last (3 s) not yet.
assert "signal_monitor: 3 received, last level 16909062\n" in out
assert "signal_monitor: value 2 set to 7.5\n" in out
stopped = re.search(r"signal_monitor: stopped after 4 received and (\d+) sent\n", out)
assert stopped, "no final statistics"
sent = re.findall(r"^\(\d+\.\d+\) HS_CAN 120#([0-9A-F]{16})$", out, re.M)
assert len(sent) == int(stopped.group(1)) and len(sent) >= 20, sent
# The counter in the first byte, counting from 1.
assert [int(frame[:2], 16) for frame in sent] == list(range(1, len(sent) + 1)), sent
assert "frames replayed: 4 of 4" in result.stderr
print("signal_monitor in the emulator: passed")
