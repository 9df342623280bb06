# qorvend_add_plugin(NAME SOURCES file... [OUTPUT_NAME name])
#
# Builds a plug-in for the host from C or C++ sources that define application
# hooks, in a project that enables C, C++ or both: NAME.dll on Windows (the twelve entry points at their fixed ordinals
# from the module-definition file), NAME.so elsewhere (exporting the twelve
# entry points only). Hooks the sources do not define are the framework's
# empty ones. Link further libraries with target_link_libraries(NAME PRIVATE ...).
#
# Needs the targets qorvend::core, qorvend::default_hooks, qorvend::clock and
# qorvend::platform, and QORVEND_PLUGIN_DEF, the module-definition file: the
# qorvend package (find_package(qorvend)) provides all of them.

function(qorvend_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME" "SOURCES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "qorvend_add_plugin(${name}): SOURCES names no file")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qorvend_add_plugin(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} SHARED ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  if(arg_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME})
  endif()
  # The whole core goes in: nothing in the plug-in refers to the entry points,
  # only the export list does. The default hooks come after the application's
  # sources, so only the hooks it leaves out are taken from them.
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive qorvend::core -Wl,--no-whole-archive
                                        qorvend::default_hooks qorvend::clock qorvend::platform)
  # The framework is C++: a plug-in linked by the C compiler (a project that
  # enables C alone) gets the C++ runtime named, after the libraries that need it.
  target_link_libraries(${name} PRIVATE $<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++>)
  if(WIN32)
    target_sources(${name} PRIVATE ${QORVEND_PLUGIN_DEF})
  else()
    # Export exactly the names of the module-definition file, nothing else.
    file(STRINGS ${QORVEND_PLUGIN_DEF} def_lines REGEX "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+")
    set(version_script "{\n  global:\n")
    foreach(line IN LISTS def_lines)
      string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*" entry "${line}")
      string(APPEND version_script "    ${entry};\n")
    endforeach()
    string(APPEND version_script "  local: *;\n};\n")
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.version)
    file(CONFIGURE OUTPUT ${script} CONTENT "${version_script}" @ONLY)
    target_link_options(${name} PRIVATE -Wl,--version-script=${script})
    # Every symbol resolved at link time; clang leaves the sanitizer runtime of
    # a shared library to the executable that loads it, so not for fuzzing.
    if(NOT QORVEND_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${script})
  endif()
endfunction()
