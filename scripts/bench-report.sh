#!/usr/bin/env bash
# The --report benchmark: qorvend-host replays 1 million frames (--fast, into
# the probe plug-in) of a database of 10 messages with 4 signals each, once
# without and once with --report; prints the report's size, the ratio of
# the two runs' times, and how long headless Chromium takes to load and draw
# the page. Usage: scripts/bench-report.sh [BUILD_DIR] (default build/bench,
# configured and built here as a release build).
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
python3 bench/make_report_bench.py "$work/bench.dbc" "$work/bench.log" 1000000

python3 - "$build/tools/host/qorvend-host" "$build/tools/host/qorvend_host_probe.so" "$work" <<'PY'
import json, os, re, shutil, subprocess, sys, time
host, probe, work = sys.argv[1:4]
env = dict(os.environ, QVPROBE_RX="count", QVPROBE_MAIN="0")
base = [host, "--dbc", os.path.join(work, "bench.dbc"), "--replay", os.path.join(work, "bench.log"), "--fast",
        "--no-log", "-q"]
page = os.path.join(work, "report.html")

def run(extra):
    begin = time.perf_counter()
    result = subprocess.run(base + extra + [probe], env=env, capture_output=True, text=True)
    seconds = time.perf_counter() - begin
    if result.returncode != 0 or "rx-count 1000000\n" not in result.stdout:
        sys.exit("qorvend-host failed: " + result.stderr)
    return seconds

run([])  # the log into the page cache
plain = run([])
with_report = run(["--report", page])
size = os.path.getsize(page)
print(f"ReportReplay/1M      without {plain:.3f} s, with --report {with_report:.3f} s: "
      f"ratio {with_report / plain:.2f} (goal at most 1.5); report {size / 1e6:.1f} MB")

chromium = shutil.which("chromium")
if chromium is None:
    print("ReportChromium       skipped: no chromium")
    sys.exit(0)
# The page writes its status when it has drawn every plot; `ms` is the
# browser's own clock from the start of navigation to then.
begin = time.perf_counter()
dom = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                      "--user-data-dir=" + os.path.join(work, "profile"), "--window-size=1280,1100",
                      "--dump-dom", "file://" + page], capture_output=True, text=True).stdout
wall = time.perf_counter() - begin
found = re.search(r'<pre id="qv-status"[^>]*>(.*?)</pre>', dom, re.S)
if not found or not found.group(1):
    sys.exit("the page did not finish drawing")
status = json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&"))
if status["errors"]:
    sys.exit("script errors: %s" % status["errors"])
print(f"ReportChromium       loaded and drew {status['drawn']} plots ({status['points']} points) in "
      f"{status['ms'] / 1000:.2f} s (page clock); {wall:.2f} s for the whole browser run")
PY
