#!/usr/bin/env bash
# The log writers' benchmark: qorvend-host replays a 1-million-frame candump
# log (--fast, into the probe plug-in) without a log and with each of
# --log, --asc, --blf and --trc, each run whole and all in turns (median of
# 5); then converts that log (about 500,000 distinct identifiers) to ASC
# against can-utils' log2asc, with the peak resident size of each. Prints
# each run's seconds and its ratio to its floor.
# Usage: scripts/bench-logs.sh [BUILD_DIR [LOG]] (default build/bench,
# configured and built here as a release build; a log made here).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
if [ $# -eq 0 ]; then
    bash scripts/install-deps.sh
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVEND_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target qorvend-host qorvend_host_probe
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=${2:-}
if [ -z "$log" ]; then
    log=$work/bench.log
    python3 bench/make_candump_log.py "$log" 1000000
fi

python3 - "$build/tools/host/qorvend-host" "$build/tools/host/qorvend_host_probe.so" "$log" "$work" <<'PY'
import os, statistics, subprocess, sys, time
host, probe, log, work = sys.argv[1:5]
# Counted in a process of its own: a child's peak resident size starts at
# its parent's at the fork, so this one stays small.
frames, distinct = map(int, subprocess.run([sys.executable, "-c", """
import sys
ids = set()
frames = 0
for line in open(sys.argv[1]):
    frames += 1
    ids.add(line.split()[2].split("#")[0])
print(frames, len(ids))
""", log], capture_output=True, text=True, check=True).stdout.split())
env = dict(os.environ, QVPROBE_RX="count", QVPROBE_MAIN="0")

def timed(command, check=None):
    """Seconds of the whole run and its peak resident size in MB (wait4: the child's own)."""
    with open(os.path.join(work, "stdout"), "w") as out:
        begin = time.perf_counter()
        process = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - begin
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(command))
    if check is not None:
        check()
    return seconds, usage.ru_maxrss / 1024

def host_run(extra):
    return [host, "--replay", log, "--fast", "-q"] + extra + [probe]

out = os.path.join(work, "out")
runs = {
    "none": host_run(["--no-log"]),
    "--log": host_run(["--log", out]),
    "--asc": host_run(["--no-log", "--asc", out]),
    "--blf": host_run(["--no-log", "--blf", out]),
    "--trc": host_run(["--no-log", "--trc", out]),
    "log2asc": ["log2asc", "-I", log, "-O", out, "can0", "can1"],
}
lines = {}

def asc_lines(name):
    def check():
        with open(out) as f:
            lines[name] = sum(1 for line in f if " Rx " in line)
    return check

timed(runs["none"])  # the log into the page cache
results = {name: [] for name in runs}
for _ in range(5):
    for name, command in runs.items():
        results[name].append(timed(command, asc_lines(name) if name in ("--asc", "log2asc") else None))
median = {name: statistics.median(s for s, _ in r) for name, r in results.items()}
peak = {name: max(mb for _, mb in r) for name, r in results.items()}
print(f"LogWriters/1M        {frames:,} frames, {distinct:,} distinct identifiers; whole runs, median of 5")
for name in ("--log", "--asc", "--blf", "--trc"):
    print(f"  replay {name:<6}     {median[name]:.3f} s vs {median['none']:.3f} s without a log: "
          f"ratio {median[name] / median['none']:.2f} (goal at most 1.3); peak {peak[name]:.0f} MB")
print(f"  to ASC: qorvend-host {median['--asc']:.3f} s ({lines['--asc']:,} frame lines), log2asc "
      f"{median['log2asc']:.3f} s ({lines['log2asc']:,}): ratio {median['--asc'] / median['log2asc']:.2f} "
      f"(goal at most 1.0); peak {peak['--asc']:.0f} MB vs {peak['log2asc']:.0f} MB")
PY
