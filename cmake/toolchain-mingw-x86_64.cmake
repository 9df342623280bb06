# 64-bit Windows: the same sources and tests against the real Win32 API,
# run under 64-bit Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(QORVEND_OBJDUMP x86_64-w64-mingw32-objdump)

# Tests run under 64-bit Wine, in one prefix kept outside the build tree
# (scripts/test.sh starts its wineserver before CTest and stops it after).
if(NOT DEFINED QORVEND_WINEPREFIX)
  if(DEFINED ENV{QORVEND_WINEPREFIX})
    set(QORVEND_WINEPREFIX "$ENV{QORVEND_WINEPREFIX}")
  else()
    set(QORVEND_WINEPREFIX "$ENV{HOME}/.cache/qorvend/wineprefix")
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-status.sh /usr/bin/env WINEPREFIX=${QORVEND_WINEPREFIX} WINEARCH=win64 WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=" DISPLAY= /usr/lib/wine/wine64)
