#!/usr/bin/env bash
# Installs on Debian 12 what vardock needs:
#   scripts/deps.sh run   what building and running the x64 programs needs (make run)
#   scripts/deps.sh test  that and everything the tests, the other builds, lint, fuzz and bench need
#                         (the default; make test)
# With --missing it only prints, on one line, the packages of that set not installed yet.
# Safe to run again: it installs only what is missing and updates the package lists at most once, and
# only when something has to be fetched. Runs as root, or through sudo otherwise; needs no terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive

set_name="test"
list_only=0
for arg in "$@"; do
  case $arg in
    run | test) set_name=$arg ;;
    --missing) list_only=1 ;;
    *)
      echo "usage: scripts/deps.sh [run|test] [--missing]" >&2
      exit 2
      ;;
  esac
done

RUN_PACKAGES=(
  cmake ninja-build g++
  libgcrypt20-dev libgpg-error-dev
  nlohmann-json3-dev # header-only JSON for vardock-admin; every build, mingw too, includes it
)
TEST_PACKAGES=(
  clang
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  bash-completion # the test of vardock-admin's completion file loads it
  g++-multilib # 32-bit libc, libgcc and libstdc++ for the x86 build
  libclang-rt-14-dev # libFuzzer and clang's sanitizer runtimes, for the fuzz target
  clang-format clang-tidy # make lint
  dpkg-dev file # cpack's dpkg-shlibdeps, for the .deb packages
  # dpkg-shlibdeps finds the i386 package's dependencies only through the i386 shared libraries;
  # the x86 build links libgcrypt's (its headers come from the sysroot below).
  libc6:i386 libstdc++6:i386 libgcc-s1:i386 libgcrypt20:i386 libgpg-error0:i386
  # The win32 and win64 builds, and wine to run their .exe files in the tests (wine32 for win32).
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libgcrypt-mingw-w64-dev
  wine wine64 wine32:i386
  groff-base # the manual pages as text in the Windows zips
  recutils # make bench sets vardock beside GNU recutils
)
PACKAGES=("${RUN_PACKAGES[@]}")
if [ "$set_name" = test ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi
# libgcrypt20-dev and libgpg-error-dev cannot sit beside their amd64 selves, so the x86 build takes
# their headers from an unpacked copy instead.
SYSROOT_PACKAGES=(libgcrypt20-dev:i386 libgpg-error-dev:i386)
SYSROOT=build/sysroot-i386
# The downloaded packages are kept per machine, outside the checkout, so that a second clone on the
# same machine builds without the network.
DEB_CACHE=${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/vardock/deb-i386
SYSROOT_FILES=(
  usr/include/gcrypt.h
  usr/include/i386-linux-gnu/gpg-error.h
  usr/lib/i386-linux-gnu/libgcrypt.a
  usr/lib/i386-linux-gnu/libgpg-error.a
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo env DEBIAN_FRONTEND=noninteractive "$@"
  fi
}

APT_OPTS=(-y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
# apt's download user cannot write into a checkout owned by root.
if [ "$(id -u)" -eq 0 ]; then
  DOWNLOAD_OPTS=(-q -o APT::Sandbox::User=root)
else
  DOWNLOAD_OPTS=(-q)
fi

updated=0
apt_update_once() {
  if [ "$updated" -eq 0 ]; then
    echo "deps: apt-get update"
    as_root apt-get update -q </dev/null
    updated=1
  fi
}

is_installed() {
  dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed
}

sysroot_complete() {
  local f
  for f in "${SYSROOT_FILES[@]}"; do
    [ -e "$SYSROOT/$f" ] || return 1
  done
}

missing=()
for p in "${PACKAGES[@]}"; do
  is_installed "$p" || missing+=("$p")
done
if [ "$list_only" -eq 1 ]; then
  echo "${missing[*]}"
  exit 0
fi

need_update=0
if [ "$set_name" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "deps: adding architecture i386"
  as_root dpkg --add-architecture i386
  need_update=1
fi

if [ "${#missing[@]}" -gt 0 ]; then
  need_update=1
fi
if [ "$need_update" -eq 1 ]; then
  apt_update_once
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  as_root apt-get install "${APT_OPTS[@]}" --no-install-recommends "${missing[@]}" </dev/null
fi

# The x86 build's libgcrypt, for the test set only.
if [ "$set_name" = test ] && ! sysroot_complete; then
  mkdir -p "$DEB_CACHE"
  debs=()
  for p in "${SYSROOT_PACKAGES[@]}"; do
    name=${p%%:*}
    deb=$(find "$DEB_CACHE" -maxdepth 1 -name "${name}_*_i386.deb" | sort | tail -n 1)
    # A download cut short by an earlier run is not a package: fetch it again.
    if [ -n "$deb" ] && ! dpkg-deb --info "$deb" >/dev/null 2>&1; then
      echo "deps: $deb is damaged; fetching it again"
      rm -f "$deb"
      deb=""
    fi
    if [ -z "$deb" ]; then
      # The i386 package lists may be missing even with the architecture added.
      apt-cache show --no-all-versions "$p" >/dev/null 2>&1 || apt_update_once
      echo "deps: downloading $p into $DEB_CACHE"
      # Into a directory of this run's own, then renamed into the cache: a clone that looks at the
      # cache meanwhile never takes a package still being written.
      part=$(mktemp -d "$DEB_CACHE/download.XXXXXX")
      (cd "$part" && apt-get download "${DOWNLOAD_OPTS[@]}" "$p" </dev/null) || { rm -rf "$part"; exit 1; }
      for f in "$part"/*.deb; do mv -f "$f" "$DEB_CACHE/"; done
      rm -rf "$part"
      deb=$(find "$DEB_CACHE" -maxdepth 1 -name "${name}_*_i386.deb" | sort | tail -n 1)
      [ -n "$deb" ] || { echo "deps: $p was not downloaded" >&2; exit 1; }
    fi
    debs+=("$deb")
  done
  echo "deps: unpacking ${debs[*]} into $SYSROOT"
  rm -rf "$SYSROOT.tmp"
  mkdir -p "$SYSROOT.tmp"
  for deb in "${debs[@]}"; do
    dpkg -x "$deb" "$SYSROOT.tmp"
  done
  rm -rf "$SYSROOT"
  mv "$SYSROOT.tmp" "$SYSROOT"
  # The x86 build's libgcrypt, for the test set only.
if [ "$set_name" = test ] && ! sysroot_complete; then
    echo "deps: $SYSROOT lacks one of: ${SYSROOT_FILES[*]}" >&2
    exit 1
  fi
fi

echo "deps: all of the $set_name set present"
