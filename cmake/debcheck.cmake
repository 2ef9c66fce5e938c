# Run by cpack before it makes the i386 package. dpkg-shlibdeps names the packages that hold the
# libraries the binaries load; when the i386 libraries are absent it finds the amd64 host's multilib
# copies in /usr/lib32 and would write their packages (libc6-i386, lib32stdc++6, lib32gcc-s1) into
# Depends, which no i386 system can install. So refuse rather than make such a package.
set(missing "")
foreach(pkg IN ITEMS libc6:i386 libstdc++6:i386 libgcc-s1:i386 libgcrypt20:i386 libgpg-error0:i386)
  execute_process(COMMAND dpkg-query -W -f=\${db:Status-Status} ${pkg}
                  OUTPUT_VARIABLE status ERROR_QUIET)
  if(NOT status STREQUAL "installed")
    list(APPEND missing ${pkg})
  endif()
endforeach()
if(missing)
  list(JOIN missing " " missing)
  message(FATAL_ERROR "the i386 package needs ${missing} installed, so that its Depends names "
                      "i386 packages (scripts/deps.sh installs them)")
endif()
