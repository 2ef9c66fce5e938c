# Toolchain for the win64 preset: 64-bit Windows console programs with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VARDOCK_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
