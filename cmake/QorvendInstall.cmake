# `cmake --install`: the public headers, the framework's libraries, the CMake
# package (find_package(qorvend) and qorvend_add_plugin) with the i686 MinGW
# toolchain file, a pkg-config file, the host emulator and the product plug-in.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QORVEND_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qorvend)

install(TARGETS qorvend_platform qorvend_core qorvend_clock qorvend_default_hooks qorvend_framework
                qorvend_fakehost qorvend_database
        EXPORT qorvendTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET qorvend-host)
  install(TARGETS qorvend-host EXPORT qorvendTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The bindings generator runs on the build machine, so a cross build's
# package carries the build machine's program.
install(PROGRAMS ${QORVEND_DBCGEN_FILE} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qorvend LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/qorvend DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT qorvendTargets NAMESPACE qorvend:: DESTINATION ${QORVEND_PACKAGE_DIR})
configure_package_config_file(cmake/qorvendConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/qorvendConfig.cmake
  INSTALL_DESTINATION ${QORVEND_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qorvendConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qorvendConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/qorvendConfigVersion.cmake
              cmake/QorvendPlugin.cmake cmake/QorvendDatabase.cmake ${QORVEND_DEF}
        DESTINATION ${QORVEND_PACKAGE_DIR})

# The toolchain of the host's DLL, so that a plug-in's project needs no
# checkout of qorvend: -DCMAKE_TOOLCHAIN_FILE=PREFIX/lib/cmake/qorvend/toolchain-mingw-i686.cmake
install(FILES cmake/toolchain-mingw-i686.cmake DESTINATION ${QORVEND_PACKAGE_DIR})

# For builds without CMake (Make, Meson): qorvend.pc, the flags of a plug-in
# and, as variables, the linker's export list (version_script on ELF systems,
# plugin_def for a DLL) and the bindings generator.
file(STRINGS ${QORVEND_DEF} qorvend_def_lines REGEX "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+")
set(qorvend_version_script "{\n  global:\n")
foreach(line IN LISTS qorvend_def_lines)
  string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*" entry "${line}")
  string(APPEND qorvend_version_script "    ${entry};\n")
endforeach()
string(APPEND qorvend_version_script "  local: *;\n};\n")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/qorvend.version CONTENT "${qorvend_version_script}" @ONLY)
# The prefix relative to the .pc file, so that an installed tree can move.
string(REGEX REPLACE "[^/]+" ".." QORVEND_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
get_filename_component(QORVEND_DEF_NAME ${QORVEND_DEF} NAME)
if(WIN32)
  set(QORVEND_PC_SYSTEM_LIBS "")
else()
  list(TRANSFORM CMAKE_DL_LIBS PREPEND "-l" OUTPUT_VARIABLE qorvend_dl)
  string(JOIN " " QORVEND_PC_SYSTEM_LIBS "-lpthread" ${qorvend_dl})
endif()
configure_file(cmake/qorvend.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qorvend.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qorvend.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qorvend.version DESTINATION ${QORVEND_PACKAGE_DIR})
