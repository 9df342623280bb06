#!/usr/bin/env bash
# Reads one candump log of a million frames (standard and extended
# identifiers, 0 to 8 data bytes) twice: through qorvend-host's fast replay
# into the probe plug-in (the whole run of the program: start, reading and
# checking the log, delivery, stop), and through python-can's can.LogReader
# (iterating over the file; interpreter start and import not counted).
# Prints frames per second for both (median of RUNS runs each, default 5,
# taken in turns) and the ratio.
#   bash scripts/compare-python-can.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-1000000}
runs=${RUNS:-5}

bash scripts/install-deps.sh
cmake -S . -B build/compare -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVEND_BUILD_TESTS=OFF >/dev/null
cmake --build build/compare --target qorvend-host qorvend_host_probe >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 bench/make_candump_log.py "$work/frames.log" "$frames"
# Debian's interpreter: python3-can is installed for it.
/usr/bin/python3 - "$work/frames.log" "$frames" "$runs" build/compare/tools/host/qorvend-host \
    build/compare/tools/host/qorvend_host_probe.so <<'PY'
import os, statistics, subprocess, sys, time
import can

log, frames, runs, host, probe = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]

print(f"log: {frames} frames, {os.path.getsize(log) / 1e6:.1f} MB")

def emulator_run(log=log, frames=frames):
    env = dict(os.environ, QVPROBE_RX="count", QVPROBE_MAIN=f"frames:{frames}")
    begin = time.perf_counter()
    result = subprocess.run([host, "--replay", log, "--fast", "--no-log", "-q", "--stop-timeout", "5", probe],
                            env=env, capture_output=True, text=True)
    seconds = time.perf_counter() - begin
    if result.returncode != 0 or f"rx-count {frames}\n" not in result.stdout:
        sys.exit(f"qorvend-host failed (status {result.returncode}):\n{result.stdout[-2000:]}{result.stderr[-2000:]}")
    return seconds

def python_can_run():
    begin = time.perf_counter()
    count = sum(1 for _ in can.LogReader(log))
    seconds = time.perf_counter() - begin
    if count != frames:
        sys.exit(f"can.LogReader read {count} frames of {frames}")
    return seconds

# In turns, so that other load on the machine falls on both alike.
host_times, py_times = [], []
for _ in range(runs):
    host_times.append(emulator_run())
    py_times.append(python_can_run())
one = os.path.join(os.path.dirname(log), "one.log")
with open(one, "w") as f:
    f.write("(1734264000.000000) can0 123#00\n")
fixed = statistics.median(emulator_run(one, 1) for _ in range(runs))

host_fps = frames / statistics.median(host_times)
py_fps = frames / statistics.median(py_times)
runs_of = lambda times: ", ".join(f"{s:.3f}" for s in times)
print(f"qorvend-host --replay --fast: {host_fps:12,.0f} frames/s  (runs, s: {runs_of(host_times)})")
print(f"python-can can.LogReader:     {py_fps:12,.0f} frames/s  (runs, s: {runs_of(py_times)})")
print(f"ratio: {host_fps / py_fps:.1f}x (target: at least 20x)")
print(f"qorvend-host with a 1-frame log (start and stop, included above): {fixed:.3f} s; "
      f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
PY
