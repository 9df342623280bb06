# Library targets.
#
#   qorvend_platform  the operating-system layer, without the clock seam
#   qorvend_core      every subsystem but the application; no hooks, no clock
#   qorvend_replay    the CSV replay, the application's main routine
#   qorvend           the product: core, the replay, the application's hooks
#                     (src/app/hooks.cpp) and the real clock, exporting the
#                     twelve entry points only (qorvend.dll / qorvend.so)
#
# Tests link qorvend_core with recording hooks and a controllable clock in
# place of src/app/hooks.cpp and src/platform/clock.cpp (link seams: the library
# installs no callbacks at run time).

set(QORVEND_DEF ${PROJECT_SOURCE_DIR}/src/extension/qorvend.def)

# The operating-system layer: *_win32.cpp on Windows, *_posix.cpp elsewhere.
if(WIN32)
  file(GLOB QORVEND_PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/*_win32.cpp)
else()
  file(GLOB QORVEND_PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/*_posix.cpp)
endif()

add_library(qorvend_platform STATIC ${QORVEND_PLATFORM_SOURCES})
target_include_directories(qorvend_platform PUBLIC include src)

# Every source file of the subsystems goes into the core.
file(GLOB QORVEND_CORE_SOURCES CONFIGURE_DEPENDS
  src/extension/*.cpp src/host/*.cpp src/messages/*.cpp src/values/*.cpp src/ports/*.cpp)
add_library(qorvend_core STATIC ${QORVEND_CORE_SOURCES})
target_link_libraries(qorvend_core PUBLIC qorvend_platform)

add_library(qorvend_replay STATIC src/app/csv_replay.cpp)
target_link_libraries(qorvend_replay PUBLIC qorvend_core)

add_library(qorvend SHARED src/platform/clock.cpp src/app/hooks.cpp)
set_target_properties(qorvend PROPERTIES PREFIX "")
# The whole core goes in: nothing inside the library refers to the entry
# points, only the export list does.
target_link_libraries(qorvend PRIVATE
  -Wl,--whole-archive qorvend_core -Wl,--no-whole-archive qorvend_replay qorvend_platform)
if(WIN32)
  target_sources(qorvend PRIVATE ${QORVEND_DEF} src/platform/dllmain.cpp)
else()
  # Export exactly the names of the .def file, nothing else.
  file(STRINGS ${QORVEND_DEF} def_lines REGEX "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+")
  set(version_script "{\n  global:\n")
  foreach(line IN LISTS def_lines)
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*" name "${line}")
    string(APPEND version_script "    ${name};\n")
  endforeach()
  string(APPEND version_script "  local: *;\n};\n")
  set(QORVEND_VERSION_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/qorvend.version)
  file(WRITE ${QORVEND_VERSION_SCRIPT} "${version_script}")
  target_link_options(qorvend PRIVATE -Wl,--version-script=${QORVEND_VERSION_SCRIPT})
  # Every symbol resolved at link time; clang leaves the sanitizer runtime of a
  # shared library to the executable that loads it, so not for the fuzz build.
  if(NOT QORVEND_FUZZ)
    target_link_options(qorvend PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(qorvend PROPERTIES LINK_DEPENDS ${QORVEND_VERSION_SCRIPT})
endif()
