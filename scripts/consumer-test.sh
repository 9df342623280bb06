#!/usr/bin/env bash
# A plug-in author's project built against the installed package: installs
# the linux and win32 builds into temporary prefixes, then configures
# tests/consumer with find_package(qorvend) natively and with the i686 MinGW
# toolchain (the one installed with the package), builds it, runs the
# author's fake-host test and the native plug-in in the installed
# qorvend-host, checks the bindings of the DBC fixtures in
# tests/bindings_peer against canmatrix (peer_check.py), and checks the DLL's
# exports and ordinals. The same for tests/consumer/c_only, a project in C
# alone (also built from qorvend.pc without CMake), and the examples of
# docs/writing-a-plugin.md run as written from its first step, the SDK
# presets built in a copy of the checkout (guide_test.py). Expects
# build/linux and build/win32 to be built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install build/linux --prefix "$work/linux" >/dev/null
cmake --install build/win32 --prefix "$work/win32" >/dev/null

echo "--- native"
cmake -S tests/consumer -B "$work/native-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/linux" >/dev/null
cmake --build "$work/native-build"
"$work/native-build/myplugin_test"
python3 tests/exports/check_exports.py elf "$work/native-build/myplugin.so" src/extension/qorvend.def
out=$("$work/linux/bin/qorvend-host" -q --no-log --dbc tests/consumer/engine.dbc --key 0.1:k --duration 0.5 \
    "$work/native-build/myplugin.so")
echo "$out"
grep -qxF "key 107, 1 so far" <<<"$out"
grep -qxF "stopped after 1 keys" <<<"$out"

echo "--- DBC bindings against canmatrix"
# Plug-ins built on the bindings of the fixtures transmit, in the installed
# emulator, the frames canmatrix encodes, and read what it decodes.
/usr/bin/python3 tests/bindings_peer/peer_check.py "$work/linux" "$work/bindings-peer" tests/bindings_peer/*.dbc

toolchain="$work/win32/lib/cmake/qorvend/toolchain-mingw-i686.cmake"
echo "--- i686 MinGW"
cmake -S tests/consumer -B "$work/win32-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$work/win32" >/dev/null
cmake --build "$work/win32-build"
python3 tests/exports/check_exports.py pe "$work/win32-build/myplugin.dll" src/extension/qorvend.def \
    --objdump i686-w64-mingw32-objdump
# The Linux emulator names a DLL as such.
if dll_out=$("$work/linux/bin/qorvend-host" "$work/win32-build/myplugin.dll" 2>&1); then
    echo "consumer: the emulator ran a DLL" >&2
    exit 1
fi
grep -qF "myplugin.dll: a Windows DLL;" <<<"$dll_out"

echo "--- C alone, native"
# 100 s of log: a frame every 25 s. Under --fast, the plug-in's ProcessMs
# count is the log's milliseconds at each frame, and 100000 at the end.
for i in 0 1 2 3 4; do
    printf '(%d.000000) HS_CAN 0C8#%02X%02X000000000000\n' $((1000 + 25 * i)) $((i * 4 % 256)) $((i * 4 / 256 + 1))
done >"$work/timers.log"
expected_timers="EngineData 64.00 rpm after 0 ms
EngineData 65.00 rpm after 25000 ms
EngineData 66.00 rpm after 50000 ms
EngineData 67.00 rpm after 75000 ms
EngineData 68.00 rpm after 100000 ms
stopped after 100000 ms"
run_timers() {  # run_timers PLUGIN
    local out
    out=$("$work/linux/bin/qorvend-host" -q --no-log --dbc tests/consumer/engine.dbc --replay "$work/timers.log" \
        --fast --duration 100 "$1")
    echo "$out"
    [ "$out" = "$expected_timers" ] || { echo "consumer: $1 printed other lines" >&2; exit 1; }
}
cmake -S tests/consumer/c_only -B "$work/c-native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/linux" >/dev/null
cmake --build "$work/c-native"
python3 tests/exports/check_exports.py elf "$work/c-native/timers.so" src/extension/qorvend.def
run_timers "$work/c-native/timers.so"

echo "--- C alone, i686 MinGW"
cmake -S tests/consumer/c_only -B "$work/c-win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$work/win32" >/dev/null
cmake --build "$work/c-win32"
python3 tests/exports/check_exports.py pe "$work/c-win32/timers.dll" src/extension/qorvend.def \
    --objdump i686-w64-mingw32-objdump

echo "--- C alone, pkg-config"
if ! command -v pkg-config >/dev/null; then
    echo "consumer: pkg-config is missing (Debian's pkgconf)" >&2
    exit 1
fi
mkdir "$work/c-pc"
"$work/linux/bin/qorvend-dbcgen" tests/consumer/engine.dbc "$work/c-pc/engine.h" "$work/c-pc/engine.c"
PKG_CONFIG_PATH="$work/linux/lib/pkgconfig" bash -c 'cc -shared -fPIC -Wall -Wextra -I"$1" tests/consumer/c_only/timers.c \
    "$1/engine.c" $(pkg-config --cflags --libs qorvend) -Wl,--no-undefined \
    -Wl,--version-script="$(pkg-config --variable=version_script qorvend)" -o "$1/timers.so"' - "$work/c-pc"
python3 tests/exports/check_exports.py elf "$work/c-pc/timers.so" src/extension/qorvend.def
run_timers "$work/c-pc/timers.so"
# The DLL from the Windows prefix's qorvend.pc: the module-definition file among the sources.
PKG_CONFIG_PATH="$work/win32/lib/pkgconfig" bash -c 'i686-w64-mingw32-gcc-posix -shared -static -Wall -Wextra \
    -I"$1" tests/consumer/c_only/timers.c "$1/engine.c" "$(pkg-config --variable=plugin_def qorvend)" \
    $(pkg-config --cflags --libs qorvend) -o "$1/timers.dll"' - "$work/c-pc"
python3 tests/exports/check_exports.py pe "$work/c-pc/timers.dll" src/extension/qorvend.def \
    --objdump i686-w64-mingw32-objdump

echo "--- the guide's examples, as written"
/usr/bin/python3 tests/consumer/guide_test.py "$root" "$work/guide"
echo "consumer: passed"
