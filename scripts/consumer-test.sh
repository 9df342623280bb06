#!/usr/bin/env bash
# A plug-in author's project built against the installed package: installs
# the linux and win32 builds into temporary prefixes, then configures
# tests/consumer with find_package(qorvend) natively and with the i686 MinGW
# toolchain, builds it, runs the author's fake-host test and the native
# plug-in in the installed qorvend-host, checks the bindings of the DBC
# fixtures in tests/bindings_peer against canmatrix (peer_check.py), and
# checks the DLL's exports and ordinals. Expects build/linux and build/win32
# to be built.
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

echo "--- i686 MinGW"
cmake -S tests/consumer -B "$work/win32-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DCMAKE_PREFIX_PATH="$work/win32" >/dev/null
cmake --build "$work/win32-build"
python3 tests/exports/check_exports.py pe "$work/win32-build/myplugin.dll" src/extension/qorvend.def \
    --objdump i686-w64-mingw32-objdump
echo "consumer: passed"
