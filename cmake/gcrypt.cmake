# libgcrypt (Argon2id for the stored passwords) as the imported target vardock::gcrypt.
add_library(vardock::gcrypt INTERFACE IMPORTED)
if(VARDOCK_GCRYPT_ROOT)
  # An unpacked sysroot of another architecture: link the static archives, so the program needs no
  # shared library that cannot be installed beside the system's own.
  find_path(GCRYPT_INCLUDE_DIR gcrypt.h PATHS "${VARDOCK_GCRYPT_ROOT}/usr/include" NO_DEFAULT_PATH REQUIRED)
  # Debian puts gpg-error.h in the multiarch include dir.
  find_path(GPGERROR_INCLUDE_DIR gpg-error.h
    PATHS "${VARDOCK_GCRYPT_ROOT}/usr/include/i386-linux-gnu" "${VARDOCK_GCRYPT_ROOT}/usr/include"
    NO_DEFAULT_PATH REQUIRED)
  find_library(GCRYPT_LIBRARY libgcrypt.a PATHS ${VARDOCK_GCRYPT_ROOT}/usr/lib ${VARDOCK_GCRYPT_ROOT}/usr/lib/i386-linux-gnu NO_DEFAULT_PATH REQUIRED)
  find_library(GPGERROR_LIBRARY libgpg-error.a PATHS ${VARDOCK_GCRYPT_ROOT}/usr/lib ${VARDOCK_GCRYPT_ROOT}/usr/lib/i386-linux-gnu NO_DEFAULT_PATH REQUIRED)
  set_target_properties(vardock::gcrypt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${GCRYPT_INCLUDE_DIR};${GPGERROR_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${GCRYPT_LIBRARY};${GPGERROR_LIBRARY}")
else()
  find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
  find_library(GCRYPT_LIBRARY gcrypt REQUIRED)
  find_library(GPGERROR_LIBRARY gpg-error REQUIRED)
  set_target_properties(vardock::gcrypt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${GCRYPT_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${GCRYPT_LIBRARY};${GPGERROR_LIBRARY}")
endif()
