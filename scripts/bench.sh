#!/usr/bin/env bash
# Builds the benchmarks (release build) and prints each figure beside its floor.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVEND_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target qorvend_bench
out=$(mktemp)
trap 'rm -f "$out"' EXIT
build/bench/bench/qorvend_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
pairs = [("ReceivePath/8", "ReceiveFloor/8"), ("ReceivePath/16", "ReceiveFloor/16"),
         ("ReceivePath/64", "ReceiveFloor/64"), ("ReceivePath/4096", "ReceiveFloor/4096"),
         ("PrintFormat", "PrintFormatFloor"), ("AnsiToWide1K", "AnsiToWide1KFloor")]
print(f"{'benchmark':<20} {'median ns':>10} {'floor ns':>10} {'ratio':>7}")
for name, floor in pairs:
    a, b = runs[name]["real_time"], runs[floor]["real_time"]
    print(f"{name:<20} {a:>10.1f} {b:>10.1f} {a / b:>7.2f}")
PY
