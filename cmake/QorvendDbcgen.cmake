# The generator of database message bindings, qorvend-dbcgen, as a program
# of the build machine. QORVEND_DBCGEN is its path and QORVEND_DBCGEN_DEPENDS
# the target that makes it. A cross build makes it with the build machine's
# own compiler, as a project of its own (tools/dbcgen).
if(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/dbcgen ${PROJECT_BINARY_DIR}/tools/dbcgen)
  set(QORVEND_DBCGEN $<TARGET_FILE:qorvend-dbcgen>)
  set(QORVEND_DBCGEN_DEPENDS qorvend-dbcgen)
  set(QORVEND_DBCGEN_FILE $<TARGET_FILE:qorvend-dbcgen>)
else()
  include(ExternalProject)
  set(native_dir ${PROJECT_BINARY_DIR}/dbcgen-native)
  ExternalProject_Add(qorvend_dbcgen_native
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/dbcgen
    BINARY_DIR ${native_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
    BUILD_BYPRODUCTS ${native_dir}/qorvend-dbcgen
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(QORVEND_DBCGEN ${native_dir}/qorvend-dbcgen)
  set(QORVEND_DBCGEN_DEPENDS qorvend_dbcgen_native)
  set(QORVEND_DBCGEN_FILE ${native_dir}/qorvend-dbcgen)
endif()
