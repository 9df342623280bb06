#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test of every build that
# runs on this machine:
#   linux       native build, the unit tests and the export check
#   linux-asan  the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   linux-tsan  the same under ThreadSanitizer
#   fuzz        each libFuzzer target briefly (clang)
#   win32       the product DLL: 32-bit layouts (compile time) and export table
#   linux-i386  the library, the emulator and the tests built for 32-bit x86
#               Linux and run under qemu-i386
#   consumer    a plug-in project of its own built on the installed linux and
#               win32 builds (find_package), natively and as a DLL
#   win64       the library and the tests for 64-bit Windows, run under Wine
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

passed=0
failed=0
status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

summary() {  # summary LOG: "TOTAL FAILS" of ctest's last summary line, or nothing
    grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1 |
        sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/' || true
}

run_ctest() {  # run_ctest PRESET
    local rc=0
    ctest --preset "$1" --output-on-failure 2>&1 | tee "$log" || rc=$?
    local counts total fails
    counts=$(summary "$log")
    if [ -z "$counts" ]; then
        if [ "$rc" -eq 0 ]; then echo "ctest --preset $1 ran no test" >&2; fi
        status=1
        return
    fi
    read -r total fails <<<"$counts"
    passed=$((passed + total - fails))
    failed=$((failed + fails))
    if [ "$fails" -ne 0 ] || [ "$rc" -ne 0 ]; then status=1; fi
}

# Each leg's wall-clock time, for the closing summary.
times=""
leg_start=$SECONDS
leg_done() {  # leg_done NAME
    times+="$(printf '%-12s %5d s' "$1" $((SECONDS - leg_start)))"$'\n'
    leg_start=$SECONDS
}

for preset in linux linux-asan linux-tsan fuzz win32 linux-i386; do
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    run_ctest "$preset"
    leg_done "$preset"
done

# A plug-in author's project against the installed linux and win32 builds.
echo "=== consumer"
if bash scripts/consumer-test.sh; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    status=1
fi
leg_done consumer

echo "=== win64 (under Wine)"
cmake --preset win64 >/dev/null
cmake --build --preset win64
bash scripts/wine.sh start
trap 'bash scripts/wine.sh stop; rm -f "$log"' EXIT
run_ctest win64
leg_done win64

echo "=== time per leg"
printf '%s' "$times"
echo "qorvend: $passed passed, $failed failed"
exit $status
