# Toolchain for the win32 preset: 32-bit Windows console programs with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VARDOCK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
