#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian bookworm machine, and
# only what is missing.
set -euo pipefail

# With --main: only what the main job (scripts/run.sh) needs, a compiler,
# CMake and Ninja; the rest is for the tests.
main_only=false
if [ "${1:-}" = --main ]; then main_only=true; fi

missing=()
need() {  # need PACKAGE TEST-COMMAND...
    local package=$1
    shift
    "$@" >/dev/null 2>&1 || missing+=("$package")
}
for_tests() { ! $main_only; }
have_file() { [ -e "$1" ]; }

need cmake command -v cmake
need ninja-build command -v ninja
need g++ command -v g++
# The host emulator's --report page embeds Debian's dygraphs at build time
# (a build without it refuses --report).
need libjs-dygraphs have_file /usr/share/javascript/dygraphs/dygraph.min.js
if for_tests; then
need clang command -v clang++
need libclang-rt-14-dev have_file /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
need libbenchmark-dev have_file /usr/include/benchmark/benchmark.h
need python3 command -v python3
need binutils command -v nm
need libgtest-dev have_file /usr/include/gtest/gtest.h
# The host emulator's BLF logs are zlib-compressed: zlib writes them,
# libdeflate reads them faster; the Windows builds link MinGW's zlib.
need zlib1g-dev have_file /usr/include/zlib.h
need libdeflate-dev have_file /usr/include/libdeflate.h
need libz-mingw-w64-dev have_file /usr/x86_64-w64-mingw32/include/zlib.h
need libgmock-dev have_file /usr/include/gmock/gmock.h
need googletest have_file /usr/src/googletest/CMakeLists.txt
need g++-mingw-w64-i686-posix command -v i686-w64-mingw32-g++-posix
need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
# The host emulator's peer checks run on Debian's interpreter, which is the
# one that sees these packages.
need python3-can /usr/bin/python3 -c "import can"
need python3-canmatrix /usr/bin/python3 -c "import canmatrix"
# python-can's udp_multicast bus, the peer of the emulator's live UDP bus.
need python3-msgpack /usr/bin/python3 -c "import msgpack"
# The live-bus test makes a network namespace of its own (unshare, ip).
need util-linux command -v unshare
need iproute2 command -v ip
# The consumer test builds a plug-in from the installed qorvend.pc.
need pkgconf command -v pkg-config
need wine64 have_file /usr/lib/wine/wine64
# The linux-i386 build: a cross compiler for 32-bit x86 Linux, qemu in user
# mode to run its programs (this kernel runs no 32-bit code itself), and the
# 32-bit runtime they run on (cmake/toolchain-linux-i686.cmake).
need g++-i686-linux-gnu command -v i686-linux-gnu-g++
need qemu-user-static command -v qemu-i386-static
need libc6-i386 have_file /usr/lib32/gconv/CP932.so
need lib32stdc++6 have_file /usr/lib32/libstdc++.so.6
# can-utils' log2asc, the peer of the log writers' benchmark.
need can-utils command -v log2asc
# The report's browser test and benchmark: headless Chromium loads the page.
need chromium command -v chromium
fi

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
