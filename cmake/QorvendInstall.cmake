# `cmake --install`: the public headers, the framework's libraries, the CMake
# package (find_package(qorvend) and qorvend_add_plugin), the host emulator
# and the product plug-in.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QORVEND_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qorvend)

install(TARGETS qorvend_platform qorvend_core qorvend_clock qorvend_default_hooks qorvend_framework
                qorvend_fakehost qorvend_dbc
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
