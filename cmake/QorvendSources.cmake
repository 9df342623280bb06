# Library targets. Each is also known as qorvend::<export name>, in this tree
# (aliases) and in the installed package, so plug-ins build the same way here
# and in their authors' projects (cmake/QorvendPlugin.cmake).
#
#   qorvend_platform       qorvend::platform       the operating-system layer, without the clock seam
#   qorvend_core           qorvend::core           every subsystem; no application hooks, no clock
#   qorvend_clock          qorvend::clock          the real clock (tests link a controllable one instead)
#   qorvend_default_hooks  qorvend::default_hooks  an empty hook for each hook an application leaves out
#   qorvend_framework      qorvend::qorvend        all of the above, for programs and tests
#   qorvend_database       qorvend::database       the DBC reader, the signal codec and the database model
#   qorvend_fakehost       qorvend::fakehost       the recording fake host for authors' unit tests
#   qorvend_replay                                 the CSV replay, the product's application
#   qorvend                                        the product: qorvend_add_plugin over the CSV replay
#                                                  (qorvend.dll / qorvend.so, the twelve entry points only)
#
# Tests link qorvend_core with recording hooks and a controllable clock in
# place of the default hooks and qorvend_clock (link seams: the library
# installs no callbacks at run time).

set(QORVEND_DEF ${PROJECT_SOURCE_DIR}/src/extension/qorvend.def)
set(QORVEND_PLUGIN_DEF ${QORVEND_DEF})

function(qorvend_library target export_name)
  add_library(qorvend::${export_name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
endfunction()

# The operating-system layer: *_win32.cpp on Windows, *_posix.cpp elsewhere.
if(WIN32)
  file(GLOB QORVEND_PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/*_win32.cpp)
else()
  file(GLOB QORVEND_PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/*_posix.cpp)
endif()

add_library(qorvend_platform STATIC ${QORVEND_PLATFORM_SOURCES})
target_include_directories(qorvend_platform PUBLIC
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include;${PROJECT_SOURCE_DIR}/src>" "$<INSTALL_INTERFACE:include>")
qorvend_library(qorvend_platform platform)

# Every source file of the subsystems goes into the core.
file(GLOB QORVEND_CORE_SOURCES CONFIGURE_DEPENDS
  src/extension/*.cpp src/host/*.cpp src/messages/*.cpp src/messages/*.c src/values/*.cpp src/ports/*.cpp)
add_library(qorvend_core STATIC ${QORVEND_CORE_SOURCES})
target_link_libraries(qorvend_core PUBLIC qorvend_platform)
qorvend_library(qorvend_core core)

add_library(qorvend_clock STATIC src/platform/clock.cpp)
target_link_libraries(qorvend_clock PUBLIC qorvend_platform)
qorvend_library(qorvend_clock clock)

include(cmake/QorvendHooks.cmake)
add_library(qorvend_default_hooks STATIC ${QORVEND_DEFAULT_HOOK_SOURCES})
target_link_libraries(qorvend_default_hooks PUBLIC qorvend_platform)
qorvend_library(qorvend_default_hooks default_hooks)

# In link order: the core refers to the hooks and the clock, they to the platform.
add_library(qorvend_framework INTERFACE)
target_link_libraries(qorvend_framework INTERFACE qorvend_core qorvend_default_hooks qorvend_clock qorvend_platform)
qorvend_library(qorvend_framework qorvend)

# The DBC reader, the signal codec and the database model (src/database),
# shared by the host emulator, the bindings generator and the fake host.
add_subdirectory(src/database)

find_package(Threads REQUIRED)
add_library(qorvend_fakehost STATIC src/fakehost/fake_host.cpp src/fakehost/fake_host_init.cpp
                                    src/fakehost/fake_database.cpp)
target_link_libraries(qorvend_fakehost PUBLIC qorvend_core Threads::Threads PRIVATE qorvend_database)
qorvend_library(qorvend_fakehost fakehost)

include(cmake/QorvendPlugin.cmake)
include(cmake/QorvendDbcgen.cmake)
include(cmake/QorvendDatabase.cmake)

# The product's application and the product.
add_library(qorvend_replay STATIC apps/csv_replay/csv_replay.cpp)
target_include_directories(qorvend_replay PUBLIC apps/csv_replay)
target_link_libraries(qorvend_replay PUBLIC qorvend_core)

qorvend_add_plugin(qorvend SOURCES apps/csv_replay/hooks.cpp)
target_link_libraries(qorvend PRIVATE qorvend_replay)
