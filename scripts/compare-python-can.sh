#!/usr/bin/env bash
# Reads one log of a million frames (standard and extended identifiers, 0 to
# 8 data bytes) in each replay format, candump, ASC and BLF (the last two
# written by python-can from the candump log), twice: through qorvend-host's
# fast replay into the probe plug-in (the whole run of the program: start,
# checking and counting the log, streaming it, delivery, stop), and through
# python-can's reader of that format, can.LogReader's CanutilsLogReader,
# ASCReader and BLFReader (iterating over the file; interpreter start and
# import not counted). Prints frames per second for both (median of RUNS runs
# each, default 5, taken in turns) and the ratio.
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
/usr/bin/python3 - "$work" "$frames" "$runs" build/compare/tools/host/qorvend-host \
    build/compare/tools/host/qorvend_host_probe.so <<'PY'
import os, statistics, subprocess, sys, time
import can

work, frames, runs, host, probe = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
candump = os.path.join(work, "frames.log")
logs = {"candump": (candump, can.CanutilsLogReader)}
for name, suffix, writer, reader in (("ASC", "asc", can.ASCWriter, can.ASCReader),
                                     ("BLF", "blf", can.BLFWriter, can.BLFReader)):
    path = os.path.join(work, "frames." + suffix)
    out = writer(path)
    for message in can.CanutilsLogReader(candump):
        out.on_message_received(message)
    out.stop()
    logs[name] = (path, reader)

def emulator_run(log, count):
    env = dict(os.environ, QVPROBE_RX="count", QVPROBE_MAIN="0")
    begin = time.perf_counter()
    result = subprocess.run([host, "--replay", log, "--fast", "--no-log", "-q", "--stop-timeout", "5", probe],
                            env=env, capture_output=True, text=True)
    seconds = time.perf_counter() - begin
    if result.returncode != 0 or f"rx-count {count}\n" not in result.stdout:
        sys.exit(f"qorvend-host failed (status {result.returncode}):\n{result.stdout[-2000:]}{result.stderr[-2000:]}")
    return seconds

def python_can_run(log, reader):
    begin = time.perf_counter()
    count = sum(1 for _ in reader(log))
    seconds = time.perf_counter() - begin
    if count != frames:
        sys.exit(f"{reader.__name__} read {count} frames of {frames}")
    return seconds

runs_of = lambda times: ", ".join(f"{s:.3f}" for s in times)
one = os.path.join(work, "one.log")
with open(one, "w") as f:
    f.write("(1734264000.000000) can0 123#00\n")
fixed = statistics.median(emulator_run(one, 1) for _ in range(runs))
for name, (log, reader) in logs.items():
    # In turns, so that other load on the machine falls on both alike.
    host_times, py_times = [], []
    for _ in range(runs):
        host_times.append(emulator_run(log, frames))
        py_times.append(python_can_run(log, reader))
    host_fps = frames / statistics.median(host_times)
    py_fps = frames / statistics.median(py_times)
    print(f"{name}: {frames} frames, {os.path.getsize(log) / 1e6:.1f} MB")
    print(f"  qorvend-host --replay --fast: {host_fps:12,.0f} frames/s  (runs, s: {runs_of(host_times)})")
    print(f"  python-can {reader.__name__ + ':':<18} {py_fps:12,.0f} frames/s  (runs, s: {runs_of(py_times)})")
    print(f"  ratio: {host_fps / py_fps:.1f}x (target: at least 20x)")
print(f"qorvend-host with a 1-frame log (start and stop, included above): {fixed:.3f} s; "
      f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
PY
