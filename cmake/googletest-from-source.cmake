# GoogleTest and GoogleMock built from their sources with the toolchain of
# the tests, for a cross-build where the host's packaged libraries do not
# fit the target. Debian's googletest package installs the sources here.
set(SHELVER_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross-build")
if(NOT EXISTS ${SHELVER_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${SHELVER_GOOGLETEST_SOURCE}: "
                      "install the googletest package or set SHELVER_GOOGLETEST_SOURCE")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${SHELVER_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)
# Their code is not held to the project's warnings.
foreach(target gtest gtest_main gmock gmock_main)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
endforeach()
