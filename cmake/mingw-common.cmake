# Shared by the mingw-w64 toolchain files, which set VARDOCK_MINGW_TRIPLE first. The programs link
# libstdc++, libgcc, libgcrypt and libgpg-error statically, so an .exe needs nothing but Windows'
# own DLLs and msvcrt.dll. The win32 thread model: the program has one thread, and that model
# needs no winpthread DLL or archive at all.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VARDOCK_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VARDOCK_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${VARDOCK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARDOCK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static archives, not the import libraries that find_library would prefer on Windows.
set(GCRYPT_LIBRARY /usr/${VARDOCK_MINGW_TRIPLE}/lib/libgcrypt.a CACHE FILEPATH "libgcrypt archive")
set(GPGERROR_LIBRARY /usr/${VARDOCK_MINGW_TRIPLE}/lib/libgpg-error.a
    CACHE FILEPATH "libgpg-error archive")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# libgpg-error uses Winsock; after every archive on the link line.
set(CMAKE_C_STANDARD_LIBRARIES "-lws2_32" CACHE STRING "Libraries linked into every program")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lws2_32" CACHE STRING "Libraries linked into every program")
