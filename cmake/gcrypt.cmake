# libgcrypt (Argon2id for the stored passwords) as the imported target vardock::gcrypt.
add_library(vardock::gcrypt INTERFACE IMPORTED)
if(VARDOCK_GCRYPT_ROOT)
  # The headers from an unpacked sysroot of another architecture (its -dev packages cannot be
  # installed beside the system's own), the shared libraries from that architecture's runtime
  # packages, which can: the programs load libgcrypt as the amd64 build does, and the package
  # depends on it instead of carrying a copy (LGPL-2.1: the user may put another build in its place).
  find_path(GCRYPT_INCLUDE_DIR gcrypt.h PATHS "${VARDOCK_GCRYPT_ROOT}/usr/include" NO_DEFAULT_PATH REQUIRED)
  # Debian puts gpg-error.h in the multiarch include dir.
  find_path(GPGERROR_INCLUDE_DIR gpg-error.h
    PATHS "${VARDOCK_GCRYPT_ROOT}/usr/include/i386-linux-gnu" "${VARDOCK_GCRYPT_ROOT}/usr/include"
    NO_DEFAULT_PATH REQUIRED)
  find_file(GCRYPT_SHARED_LIBRARY libgcrypt.so.20 PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH
            REQUIRED)
  find_file(GPGERROR_SHARED_LIBRARY libgpg-error.so.0 PATHS /usr/lib/i386-linux-gnu
            NO_DEFAULT_PATH REQUIRED)
  set_target_properties(vardock::gcrypt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${GCRYPT_INCLUDE_DIR};${GPGERROR_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${GCRYPT_SHARED_LIBRARY};${GPGERROR_SHARED_LIBRARY}")
else()
  find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
  find_library(GCRYPT_LIBRARY gcrypt REQUIRED)
  find_library(GPGERROR_LIBRARY gpg-error REQUIRED)
  set_target_properties(vardock::gcrypt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${GCRYPT_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${GCRYPT_LIBRARY};${GPGERROR_LIBRARY}")
endif()
