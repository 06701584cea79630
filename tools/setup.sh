#!/usr/bin/env bash
# Installs what building and testing the gauges needs, then configures the
# build folder. Shared by build.sh and test.sh; works with no standard input.
#
# Missing Debian packages are installed when run as root (the first time
# about 270 to 300 MB to download and 1.4 to 1.7 GB on disk); apt's own output goes to
# build/apt.log. Not root, it names the packages and the commands that
# install them. Exit status 0 when ready, 1 otherwise.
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
  chromium chromium-driver python3-selenium          # browser tests of gaugebench view
  bubblewrap                                         # the sandbox gaugebench runs modules in (show, sweep)
)
# Liberation Sans Narrow, the airspeed dial's numerals: part of
# fonts-liberation up to Debian 12, a package of its own from Debian 13 on.
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_ID:-}") || release=
[ "${release%%.*}" = 12 ] || packages+=(fonts-liberation-sans-narrow)

# build/ and dist/ must be the caller's to write: after `sudo ./build.sh`
# they belong to root, and cmake, Wine and the copies would fail one by one.
check_writable() {
  local dir blocked folders=()
  for dir in build dist; do [ -e "$root/$dir" ] && folders+=("$root/$dir"); done
  for dir in "${folders[@]}"; do
    blocked=$(find "$dir" ! -writable -print -quit 2>/dev/null || echo "$dir")
    if [ -n "$blocked" ]; then
      fail "${dir#$root/}/ is not yours to write (${blocked#$root/} belongs to $(stat -c %U "$blocked")); fix: sudo chown -R $(id -un): ${folders[*]}"
    fi
  done
  mkdir -p "$root/build" 2>/dev/null || fail "cannot create build/ in $root (is the folder yours to write?)"
}

install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local add_i386=
  dpkg --print-foreign-architectures | grep -qx i386 || add_i386=yes
  if [ "$(id -u)" -ne 0 ]; then
    {
      echo "error: Debian packages missing: ${missing[*]}"
      echo "Install them as root (for example with sudo), then run this again:"
      [ -z "$add_i386" ] || echo "  dpkg --add-architecture i386"
      echo "  apt-get update"
      echo "  apt-get install --no-install-recommends ${missing[*]}"
      echo "or run this script once as root."
    } >&2
    exit 1
  fi
  local log="$root/build/apt.log"
  : >"$log" || fail "cannot write $log"
  step "installing ${#missing[@]} Debian packages (the first time about 270 to 300 MB to download, 1.4 to 1.7 GB on disk); apt's output: build/apt.log"
  export DEBIAN_FRONTEND=noninteractive
  if [ -n "$add_i386" ]; then
    step "adding the i386 architecture (for wine32)"
    dpkg --add-architecture i386 >>"$log" 2>&1 </dev/null || fail "could not add the i386 architecture; see build/apt.log"
  fi
  step "updating the package lists"
  apt-get update >>"$log" 2>&1 </dev/null || fail "apt-get update failed; see build/apt.log"
  step "downloading and installing: ${missing[*]}"
  apt-get install -y --no-install-recommends "${missing[@]}" >>"$log" 2>&1 </dev/null \
    || fail "could not install the packages; see build/apt.log"
  step "packages installed"
}

configure() {
  step "configuring build/"
  local log="$root/build/configure.log"
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >"$log" 2>&1 \
    || { cat "$log" >&2; fail "cmake configure failed (its output above and in build/configure.log)"; }
}

check_writable
install_packages
configure
