# What a Windows build ships beside its three programs, made in build/<preset>/: the DLLs of
# libgcrypt and libgpg-error, beside the programs so that they run from the build tree as from the
# zip; and in windoc/ the README for Windows users, the licence texts and the notice of the two
# libraries, and the manual pages as text (groff), all with the CRLF line ends of Windows' editors.
# `make package` puts them into the zip.
foreach(dll IN LISTS VARDOCK_RUNTIME_DLLS)
  configure_file(${dll} ${PROJECT_BINARY_DIR} COPYONLY)
endforeach()

set(VARDOCK_WINDOC ${PROJECT_BINARY_DIR}/windoc)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VARDOCK_WINBUILD "32-bit, vardock-win32")
else()
  set(VARDOCK_WINBUILD "64-bit, vardock-win64")
endif()

# The versions of the two libraries, from their headers, and the Debian packages they come from.
function(vardock_header_version header macro out)
  file(STRINGS ${header} line REGEX "#define ${macro} \"")
  string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" version "${line}")
  set(${out} ${version} PARENT_SCOPE)
endfunction()
vardock_header_version(/usr/${VARDOCK_MINGW_TRIPLE}/include/gcrypt.h GCRYPT_VERSION
                       VARDOCK_GCRYPT_VERSION)
vardock_header_version(/usr/${VARDOCK_MINGW_TRIPLE}/include/gpg-error.h GPG_ERROR_VERSION
                       VARDOCK_GPGERROR_VERSION)
function(vardock_debian package prefix)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version} \${Version}"
                          ${package}
                  OUTPUT_VARIABLE fields RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "${package} is not installed (scripts/deps.sh installs it)")
  endif()
  string(REPLACE " " ";" fields "${fields}")
  list(GET fields 0 source)
  list(GET fields 1 sourceversion)
  list(GET fields 2 version)
  set(${prefix}_SOURCE_NAME ${source} PARENT_SCOPE)
  set(${prefix}_SOURCE_VERSION ${sourceversion} PARENT_SCOPE)
  set(${prefix}_SOURCE "${source} ${sourceversion}" PARENT_SCOPE)
  set(${prefix}_DEB ${version} PARENT_SCOPE)
endfunction()
vardock_debian(libgcrypt-mingw-w64-dev VARDOCK_GCRYPT)
vardock_debian(libgpg-error-mingw-w64-dev VARDOCK_GPGERROR)

# A text file of the zip: @VERSION@, @BUILD@ and the libraries' fields filled in (when `fill`),
# CRLF line ends. Written only when it changed.
function(vardock_wintext source destination fill)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  if(fill)
    foreach(field VERSION BUILD GCRYPT_VERSION GPGERROR_VERSION GCRYPT_DEB GPGERROR_DEB
                  GCRYPT_SOURCE GPGERROR_SOURCE GCRYPT_SOURCE_NAME GPGERROR_SOURCE_NAME
                  GCRYPT_SOURCE_VERSION GPGERROR_SOURCE_VERSION)
      if(field STREQUAL "VERSION")
        set(value ${PROJECT_VERSION})
      elseif(field STREQUAL "BUILD")
        set(value ${VARDOCK_WINBUILD})
      else()
        set(value ${VARDOCK_${field}})
      endif()
      string(REPLACE "@${field}@" "${value}" text "${text}")
    endforeach()
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(draft ${PROJECT_BINARY_DIR}/CMakeFiles/vardock_windoc/${destination})
  file(WRITE ${draft} "${text}")
  configure_file(${draft} ${VARDOCK_WINDOC}/${destination} COPYONLY)
endfunction()
vardock_wintext(${PROJECT_SOURCE_DIR}/windows/README.txt README.txt ON)
vardock_wintext(${PROJECT_SOURCE_DIR}/windows/THIRD-PARTY.txt THIRD-PARTY.txt ON)
vardock_wintext(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt OFF)
vardock_wintext(/usr/share/common-licenses/LGPL-2.1 licenses/COPYING.LIB.txt OFF)
vardock_wintext(/usr/share/doc/libgcrypt-mingw-w64-dev/copyright licenses/libgcrypt-copyright.txt
                OFF)
vardock_wintext(/usr/share/doc/libgpg-error-mingw-w64-dev/copyright
                licenses/libgpg-error-copyright.txt OFF)

# The manual pages with this build's version in their footer, as text for Notepad: no
# hyphenation, UTF-8 with a byte order mark, CRLF.
find_program(VARDOCK_GROFF groff REQUIRED)
set(VARDOCK_MANTEXTS "")
foreach(page vardock.1 vardock-passwd.8 vardock-admin.8)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "(\n\\.TH [^\n]*\")vardock [0-9][^\"]*\"" "\\1vardock ${PROJECT_VERSION}\""
         text "${text}")
  set(versioned ${PROJECT_BINARY_DIR}/CMakeFiles/vardock_windoc/${page})
  file(WRITE ${versioned}.draft "${text}")
  configure_file(${versioned}.draft ${versioned} COPYONLY)
  string(REGEX REPLACE "\\.[0-9]$" ".txt" name ${page})
  add_custom_command(OUTPUT ${VARDOCK_WINDOC}/${name}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${VARDOCK_GROFF} -DIN=${versioned}
            -DOUT=${VARDOCK_WINDOC}/${name} -P ${PROJECT_SOURCE_DIR}/cmake/mantext.cmake
    DEPENDS ${versioned} ${PROJECT_SOURCE_DIR}/cmake/mantext.cmake
    COMMENT "Manual page ${page} as text for Windows")
  list(APPEND VARDOCK_MANTEXTS ${VARDOCK_WINDOC}/${name})
endforeach()
add_custom_target(vardock_mantext ALL DEPENDS ${VARDOCK_MANTEXTS})
