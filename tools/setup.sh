#!/usr/bin/env bash
# Installs what building and testing the gauges needs, then configures the
# build folder. Shared by build.sh and test.sh; works with no standard input.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
step() { printf '==> %s\n' "$*"; }
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

packages=(
  cmake ninja-build
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686   # the cross compiler and windres
  googletest                                         # test framework, built from source
  wine wine32:i386                                   # runs the host and the tests
  python3 python3-pefile python3-pil                 # PE and bitmap checks, bitmap generator
  fonts-dejavu-core fonts-dejavu-extra fonts-liberation   # fonts of the bitmap generators and the bench
  libstb-dev                                         # PNG writer and font rasteriser of the bench
  zip                                                # release archive
  procps                                             # pgrep, to find a running wineserver
  chromium chromium-driver python3-selenium          # browser tests of gaugebench view
  bubblewrap                                         # the sandbox gaugebench runs modules in (show, sweep)
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  step "installing Debian packages: ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || fail "packages missing (${missing[*]}) and not running as root to install them"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386 || fail "could not add the i386 architecture (needed by wine32)"
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null || fail "apt-get update failed"
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null \
    || fail "could not install: ${missing[*]}"
}

configure() {
  step "configuring build/"
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >"$root/build.configure.log" 2>&1 \
    || { cat "$root/build.configure.log" >&2; fail "cmake configure failed"; }
  rm -f "$root/build.configure.log"
}

install_packages
configure
