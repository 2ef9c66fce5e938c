# Shared by the mingw-w64 toolchain files, which set VARDOCK_MINGW_TRIPLE first. The programs link
# libstdc++ and libgcc statically, so an .exe needs nothing but Windows' own DLLs, msvcrt.dll and
# the two DLLs of libgcrypt beside it. The win32 thread model: the program has one thread, and that
# model needs no winpthread DLL or archive at all.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VARDOCK_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VARDOCK_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${VARDOCK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARDOCK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcrypt and libgpg-error as the DLLs of Debian's mingw-w64 packages, shipped beside the
# programs (LGPL-2.1-or-later: whoever has the programs can put a build of their own in their
# place). Normal variables, not cache entries, so that they win over an older tree's cache.
set(GCRYPT_LIBRARY /usr/${VARDOCK_MINGW_TRIPLE}/lib/libgcrypt.dll.a)
set(GPGERROR_LIBRARY /usr/${VARDOCK_MINGW_TRIPLE}/lib/libgpg-error.dll.a)
set(VARDOCK_RUNTIME_DLLS /usr/${VARDOCK_MINGW_TRIPLE}/bin/libgcrypt-20.dll
    /usr/${VARDOCK_MINGW_TRIPLE}/bin/libgpg-error-0.dll)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
