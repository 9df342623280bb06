#!/usr/bin/env bash
# Builds the benchmarks (release build) and prints each figure beside its floor,
# then times qorvend-host's fast replay of a 1-million-frame log into the probe
# plug-in (the whole run of the program, median of 5), and of a 10-million-frame
# log with the program's peak resident size (the replay streams the log: at
# most 64 MB whatever its length); then frames per second from one node to
# another through the simulated bus against that replay into one node (the
# floor), in turns within this run; last, the --report page of a 1-million-frame
# replay (scripts/bench-report.sh); and the log writers (scripts/bench-logs.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVEND_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target qorvend_bench qorvend-host qorvend_host_probe
out=$(mktemp)
log=$(mktemp)
big=$(mktemp)
trap 'rm -f "$out" "$out".pairs* "$log" "$big"' EXIT
python3 bench/make_candump_log.py "$log" 1000000
python3 bench/make_candump_log.py "$big" 10000000
# Repetitions interleaved at random, so a slow spell of a shared machine falls
# on a benchmark and its floor alike; ReceivePairs times the receive path and
# its floor in turns within one run, the figure to trust on a busy machine.
build/bench/bench/qorvend_bench --benchmark_filter=-ReceivePairs --benchmark_repetitions=9 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json >/dev/null
# The pairs in five processes of their own: where the stack and the buffers
# land (address-space randomisation) moves a ratio by up to a fifth, the same
# for a whole process.
for i in 1 2 3 4 5; do
    build/bench/bench/qorvend_bench --benchmark_filter=ReceivePairs --benchmark_format=json \
        --benchmark_out="$out.pairs$i" --benchmark_out_format=json >/dev/null
done
python3 - "$out" "$log" build/bench/tools/host/qorvend-host build/bench/tools/host/qorvend_host_probe.so "$big" <<'PY'
import json, os, statistics, subprocess, sys, time
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
pairs = [("ReceivePath/8", "ReceiveFloor/8"), ("ReceivePath/16", "ReceiveFloor/16"),
         ("ReceivePath/64", "ReceiveFloor/64"), ("ReceivePath/4096", "ReceiveFloor/4096"),
         ("PrintFormat", "PrintFormatFloor"), ("AnsiToWide1K", "AnsiToWide1KFloor")]
# The receive floors again with the host's call into the entry point counted.
called = {f"ReceivePath/{n}": f"ReceiveCalledFloor/{n}" for n in (8, 16, 64, 4096)}
print(f"{'benchmark':<20} {'median ns':>10} {'floor ns':>10} {'ratio':>7}   {'floor+call ns':>13} {'ratio':>7}")
for name, floor in pairs:
    a, b = runs[name]["real_time"], runs[floor]["real_time"]
    line = f"{name:<20} {a:>10.2f} {b:>10.2f} {a / b:>7.2f}"
    if name in called:
        c = runs[called[name]]["real_time"]
        line += f"   {c:>13.2f} {a / c:>7.2f}"
    print(line)
# The path and its called floor timed in turns: per process, the median of
# the per-pair ratios and its quartiles (their distance says how noisy the
# machine was); over the processes, the median and the range.
print(f"\n{'in turns':<20} {'ratio':>7} {'processes':>15}   quartiles within each process")
for n in (8, 16, 64, 4096):
    per_process = []
    for i in range(1, 6):
        for b in json.load(open(f"{sys.argv[1]}.pairs{i}"))["benchmarks"]:
            if b["run_name"].startswith(f"ReceivePairs/{n}/"):
                per_process.append(b)
    if not per_process:
        continue
    ratios = [b["ratio"] for b in per_process]
    quartiles = " ".join(f"{b['q1']:.2f}-{b['q3']:.2f}" for b in per_process)
    print(f"{'ReceivePath/' + str(n):<20} {statistics.median(ratios):>7.2f} {min(ratios):>7.2f}-{max(ratios):<7.2f}   {quartiles}")
print()

log, host, probe, big = sys.argv[2:6]

# A whole fast replay: seconds, and the peak resident size in MB from wait4
# (the child's own figure, not the maximum over all children).
def replay_with_peak(path, frames):
    env = dict(os.environ, QVPROBE_RX="count", QVPROBE_MAIN="0")
    out_path = path + ".out"
    begin = time.perf_counter()
    with open(out_path, "w") as out_file:
        process = subprocess.Popen([host, "--replay", path, "--fast", "--no-log", "-q", probe], env=env,
                                   stdout=out_file, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - begin
    process.returncode = os.waitstatus_to_exitcode(status)
    with open(out_path) as f:
        out = f.read()
    os.remove(out_path)
    if process.returncode != 0 or f"rx-count {frames}\n" not in out:
        sys.exit(f"qorvend-host failed (status {process.returncode})")
    return seconds, usage.ru_maxrss / 1024

for path, frames, runs in ((log, 1000000, 5), (big, 10000000, 3)):
    results = [replay_with_peak(path, frames) for _ in range(runs)]
    median = statistics.median(seconds for seconds, _ in results)
    peak = max(mb for _, mb in results)
    label = f"ReplayFast/{frames // 1000000}M"
    print(f"{label:<20} {median / frames * 1e9:>10.1f} {'-':>10} {'-':>7}"
          f"  {frames / median:,.0f} frames/s, peak {peak:.0f} MB resident ({frames // 1000000}M-frame log, whole run)")

# Node to node: one probe sends 1M frames from its Main, a second probe
# (the same file, its own module) counts them; --fast, no log. The floor:
# the 1M-frame log replayed into one probe. Each run whole, in turns.
def node_to_node(frames):
    env = dict(os.environ, QVPROBE_RX="count", QVPROBE_BURST_0=str(frames), QVPROBE_MAIN_0="0",
               QVPROBE_MAIN_1=f"frames:{frames}")
    begin = time.perf_counter()
    result = subprocess.run([host, "--fast", "--no-log", "-q", probe, probe], env=env, capture_output=True, text=True)
    seconds = time.perf_counter() - begin
    if result.returncode != 0 or f"probe 1 rx-count {frames}\n" not in result.stdout:
        sys.exit(f"qorvend-host with two nodes failed (status {result.returncode})")
    return seconds

floor_runs, node_runs = [], []
for _ in range(5):
    floor_runs.append(replay_with_peak(log, 1000000)[0])
    node_runs.append(node_to_node(1000000))
floor = statistics.median(floor_runs)
nodes = statistics.median(node_runs)
print(f"{'NodeToNode/1M':<20} {nodes / 1e6 * 1e9:>10.1f} {floor / 1e6 * 1e9:>10.1f} {nodes / floor:>7.2f}"
      f"  {1e6 / nodes:,.0f} frames/s node to node, {1e6 / floor:,.0f} frames/s replayed into one node (floor); "
      f"{floor / nodes:.0%} of the floor's rate")
PY

# The --report page of a 1-million-frame replay: size, time ratio, Chromium.
bash scripts/bench-report.sh build/bench
# The log writers on the same 1-million-frame log, and the conversion to ASC against log2asc.
bash scripts/bench-logs.sh build/bench "$log"
