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
# By 0.5 s the frames of 0.1, 0.2 and 0.3 s have arrived, the last (3 s) not
# yet; BenchStatus_Init decoded the last of them: Level 0x01020306 * 0.001 V.
assert "signal_monitor: 3 received, last level 16909.062 V\n" in out
assert "signal_monitor: value 2 set to 7.5\n" in out
stopped = re.search(r"signal_monitor: stopped after 4 received and (\d+) sent\n", out)
assert stopped, "no final statistics"
sent = re.findall(r"^\(\d+\.\d+\) HS_CAN 121#([0-9A-F]{16})$", out, re.M)
assert len(sent) == int(stopped.group(1)) and len(sent) >= 20, sent
# MonitorTick: the counter in Tick (byte 0) counting from 1, the frames
# received so far in Received (bytes 1 and 2): 3 from 0.4 s on, 4 from the
# last frame at 3 s to the end of the measurement at 5 s.
assert [int(frame[:2], 16) for frame in sent] == list(range(1, len(sent) + 1)), sent
received = [int(frame[4:6] + frame[2:4], 16) for frame in sent]
threes = received[3:].count(3)
assert received[3:] == [3] * threes + [4] * (len(received) - 3 - threes), received
assert threes >= 10 and len(received) - 3 - threes >= 10, received
assert "frames replayed: 4 of 4" in result.stderr
print("signal_monitor in the emulator: passed")
