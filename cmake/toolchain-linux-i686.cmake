# 32-bit x86 Linux: the same sources and tests as the native build, compiled
# for i686 and run in qemu's user mode (this kernel runs no 32-bit code).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(QORVEND_I686_SYSROOT /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${QORVEND_I686_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and GoogleTest discovery run every test program through this prefix;
# scripts that start 32-bit programs themselves get it as well. The programs
# run on Debian's 32-bit runtime for amd64 (libc6-i386, lib32stdc++6: the
# loader /lib/ld-linux.so.2, the libraries in /lib32 and the iconv modules in
# /usr/lib32/gconv), one consistent glibc build. The cross sysroot's loader
# (qemu -L) would take libc from /lib32 through the system's loader cache
# whenever that runtime is installed, and the mixed pair hangs at the first
# thread; the sysroot itself has no iconv modules.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static)
