# qorvend_add_database(TARGET FILE.dbc)
#
# Generates the database message bindings of a DBC file and adds them to
# TARGET: <stem>.h (stem: the file's name without its extension), with one
# record type per message whose fields are named after its signals and the
# operations <message>_Init, _GetSignals, _GetRawSignals, _Transmit,
# _Transmit_raw, _UpdateBytesFromSignals and _UpdateBytesFromRawSignals,
# and its source, which defines them and the index variables <message>_Index
# that the plug-in resolves by name when the host initialises it. Both are
# written into the build tree, regenerated when the DBC file changes, and
# found by `#include "<stem>.h"` in TARGET's sources. The source is C (also
# valid C++): a project that enables only C++ gets it as a .cpp file.
#
# Uses QORVEND_DBCGEN, the generator on the build machine (the qorvend
# package sets it; set it yourself to use another).

function(qorvend_add_database target dbc)
  if(ARGN)
    message(FATAL_ERROR "qorvend_add_database(${target} ${dbc}): unknown arguments ${ARGN}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "qorvend_add_database: ${target} is not a target")
  endif()
  if(NOT QORVEND_DBCGEN)
    message(FATAL_ERROR "qorvend_add_database: QORVEND_DBCGEN names no generator (qorvend-dbcgen)")
  endif()
  get_filename_component(file ${dbc} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(stem ${file} NAME_WLE)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST languages)
    set(extension c)
  else()
    set(extension cpp)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/qorvend_databases/${target})
  set(header ${dir}/${stem}.h)
  set(source ${dir}/${stem}.${extension})
  add_custom_command(OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${QORVEND_DBCGEN} ${file} ${header} ${source}
    DEPENDS ${file} ${QORVEND_DBCGEN_DEPENDS}
    COMMENT "Generating the database bindings of ${stem} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header} ${source})
  target_include_directories(${target} PUBLIC ${dir})
endfunction()
