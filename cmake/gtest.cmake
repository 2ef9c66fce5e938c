# GoogleTest is built from Debian's source package (/usr/src/googletest) with this build's own flags,
# so the x86 and sanitizer builds get a library that matches them. Nothing is downloaded.
set(VARDOCK_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VARDOCK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)
