# Installation (GNUInstallDirs) and the Debian package of this build. `cmake --install` puts the two
# programs in bin, the manual pages in man1 and man8, README and LICENSE in the doc directory; cpack
# makes vardock_<version>-<release>_<arch>.deb in the build tree from the same rules.
include(GNUInstallDirs)

# Only what a station needs goes into the install; the tests and benchmarks stay in the build.
install(TARGETS vardock RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vardock-passwd)
  install(TARGETS vardock-passwd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS vardock-admin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual pages and the .deb are for Linux; a Windows build installs the programs and the docs,
# and makes what its zip holds beside them.
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/windows.cmake)
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# The manual pages carry this build's version in their footer, and are installed compressed as
# Debian keeps them. build/<preset>/man/ holds the uncompressed pages, for `man -l`.
set(VARDOCK_MAN_PAGES vardock.1 vardock-passwd.8 vardock-admin.8)
set(VARDOCK_MAN_OUTPUTS "")
foreach(page IN LISTS VARDOCK_MAN_PAGES)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(page_out ${PROJECT_BINARY_DIR}/man/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "(\n\\.TH [^\n]*\")vardock [0-9][^\"]*\"" "\\1vardock ${PROJECT_VERSION}\""
         text "${text}")
  # Written only when it changed, so a new configure does not compress the pages again.
  set(draft ${PROJECT_BINARY_DIR}/CMakeFiles/vardock_man/${page})
  file(WRITE ${draft} "${text}")
  configure_file(${draft} ${page_out} COPYONLY)
  add_custom_command(OUTPUT ${page_out}.gz
    COMMAND gzip -9 -n -c ${page_out} > ${page_out}.gz
    DEPENDS ${page_out}
    COMMENT "Compressing manual page ${page}")
  list(APPEND VARDOCK_MAN_OUTPUTS ${page_out}.gz)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${page_out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(vardock_man ALL DEPENDS ${VARDOCK_MAN_OUTPUTS})

# Where Debian's bash-completion loads a command's completion from when it is first completed.
install(FILES ${PROJECT_SOURCE_DIR}/tools/admin/vardock-admin.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME vardock-admin)
install(FILES ${PROJECT_SOURCE_DIR}/tools/vardock-passwd.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME vardock-passwd)

# Debian looks for the licence of every package in /usr/share/doc/<package>/copyright, and for its
# changes in changelog.Debian.gz beside it. The copyright file is vardock's licence and the
# libraries the programs load, with their licences; each is a package of its own (Depends), which
# brings its copyright file and sources.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
file(WRITE ${PROJECT_BINARY_DIR}/CMakeFiles/copyright "vardock ${PROJECT_VERSION}

${licence}
Libraries the programs load
---------------------------
vardock, vardock-passwd and vardock-admin are linked to these shared libraries, which the package
depends on and which are not part of it. Each package's own copyright file, in
/usr/share/doc/<package>/copyright, names its authors and licence in full; the GNU licences are in
/usr/share/common-licenses. Their sources are the Debian source packages they are built from,
which `apt-get source <package>` fetches.

  libgcrypt20    Libgcrypt: the Argon2id password hashes, SHA-256, random numbers.
                 LGPL-2.1-or-later (/usr/share/common-licenses/LGPL-2.1).
  libgpg-error0  libgpg-error, Libgcrypt's error codes. LGPL-2.1-or-later.
  libstdc++6     the GNU C++ library, and libgcc-s1, GCC's support library: GPL-3-or-later
  libgcc-s1      with the GCC Runtime Library Exception (/usr/share/common-licenses/GPL-3).
  libc6          the GNU C Library: LGPL-2.1-or-later.
")
configure_file(${PROJECT_BINARY_DIR}/CMakeFiles/copyright ${PROJECT_BINARY_DIR}/copyright COPYONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(VARDOCK_DEB_RELEASE 1)
set(VARDOCK_MAINTAINER "the vardock developers <vardock@localhost>")
set(changelog ${PROJECT_BINARY_DIR}/changelog.Debian)
file(WRITE ${PROJECT_BINARY_DIR}/CMakeFiles/changelog.Debian "vardock (${PROJECT_VERSION}-${VARDOCK_DEB_RELEASE}) stable; urgency=medium

  * Release ${PROJECT_VERSION}: the register at a text console, sign-in against
    vardock.conf, vardock-passwd, manual pages vardock(1) and vardock-passwd(8).

 -- ${VARDOCK_MAINTAINER}  Tue, 22 Dec 2026 12:00:00 +0000
")
configure_file(${PROJECT_BINARY_DIR}/CMakeFiles/changelog.Debian ${changelog} COPYONLY)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND gzip -9 -n -c ${changelog} > ${changelog}.gz
  DEPENDS ${changelog}
  COMMENT "Compressing changelog.Debian")
add_custom_target(vardock_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardock)
set(CPACK_PACKAGE_VENDOR "the vardock developers")
set(CPACK_PACKAGE_CONTACT "${VARDOCK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convict register of a police station, at a text console")
# The extended description, one line of the control file each; CPack puts the summary before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vardock keeps the register of convicts of a police station. One operator
signs in and works from a numbered menu to add, search, modify, list and
delete records. Every record is a fixed 386-byte block in one flat file in
the working directory; the 32-bit and 64-bit builds read and write that file
alike. vardock-passwd sets the operator name and the passwords; vardock-admin
finds, exports, checks, backs up, restores and imports records.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VARDOCK_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg would name the host's architecture; the x86 build on an amd64 host makes an i386 package.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debcheck.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# Depends comes from the libraries the binaries really load.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
