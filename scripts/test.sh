#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test of every build that
# runs on this machine:
#   linux       native build, the unit tests and the export check
#   linux-asan  the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   linux-tsan  the same under ThreadSanitizer
#   fuzz        each libFuzzer target briefly (clang)
#   win32       the product DLL: 32-bit layouts (compile time) and export table
#   win64       the library and the tests for 64-bit Windows, run under Wine
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

passed=0
failed=0
status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

run_ctest() {  # run_ctest PRESET
    local rc=0
    ctest --preset "$1" --output-on-failure 2>&1 | tee "$log" || rc=$?
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    if [ -n "$line" ]; then
        local total fails
        total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
        fails=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
        passed=$((passed + total - fails))
        failed=$((failed + fails))
    elif [ "$rc" -eq 0 ]; then
        echo "ctest --preset $1 ran no test" >&2
        rc=1
    fi
    if [ "$rc" -ne 0 ]; then status=1; fi
}

for preset in linux linux-asan linux-tsan fuzz win32; do
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    run_ctest "$preset"
done

echo "=== win64 (under Wine)"
cmake --preset win64 >/dev/null
cmake --build --preset win64
bash scripts/wine.sh start
trap 'bash scripts/wine.sh stop; rm -f "$log"' EXIT
run_ctest win64

echo "qorvend: $passed passed, $failed failed"
exit $status
