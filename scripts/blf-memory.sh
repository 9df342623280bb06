#!/usr/bin/env bash
# The peak resident size of qorvend-host replaying crafted BLF logs (see
# bench/make_blf_log.py): each stays within 256 MB whatever its objects,
# containers and header declare. Release build, as scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVEND_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target qorvend-host qorvend_host_probe
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - bench/make_blf_log.py build/bench/tools/host/qorvend-host build/bench/tools/host/qorvend_host_probe.so \
    "$dir" "${1:-100}" <<'PY'
import os, subprocess, sys, time
make, host, probe, tmp, containers = sys.argv[1:6]
worst = 0
for kind in ("huge-object", "long-object", "big-containers", "unfinished"):
    path = os.path.join(tmp, kind + ".blf")
    subprocess.run([sys.executable, make, kind, path] + ([containers] if kind == "unfinished" else []), check=True)
    env = dict(os.environ, QVPROBE_RX="count", QVPROBE_MAIN="0")
    begin = time.perf_counter()
    process = subprocess.Popen([host, "--replay", path, "--fast", "--no-log", probe], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = process.stderr.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    mb = usage.ru_maxrss / 1024
    worst = max(worst, mb)
    first = (err.strip().splitlines() or [""])[0]
    print(f"{kind:<15} {os.path.getsize(path) / 1e6:7.1f} MB  exit {os.waitstatus_to_exitcode(status)}"
          f"  {time.perf_counter() - begin:6.1f} s  peak {mb:6.1f} MB  {first[:110]}")
sys.exit(1 if worst > 256 else 0)
PY
