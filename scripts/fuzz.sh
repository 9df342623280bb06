#!/usr/bin/env bash
# Runs every fuzz target for a while (default 300 s each): bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in csv_replay receive format value_text candump dbc asc blf trc candump_screen log_detect udp_datagram; do
    echo "=== $target ($seconds s)"
    build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        build/fuzz/fuzz/corpus/$target fuzz/seeds/$target
done
