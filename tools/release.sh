#!/usr/bin/env bash
# Packs the release archive gauges-<version>.zip: the four modules in
# dist/, the example panel lines (panel-example.cfg), INSTALL.txt and
# BUILD.txt, the build record. Run after the modules are in dist/
# (./build.sh does both).
#
#   tools/release.sh [OUTPUT_FOLDER]    the archive goes there, by default dist/
#
# Text files get Windows line ends (CR LF), so that Notepad shows them as
# lines. The same commit gives the same archive bytes on the same tools,
# whether or not git is installed and whether the tree is a git checkout or
# an export made by `git archive`:
#   - the version is the text of the VERSION file ($GAUGES_VERSION overrides);
#   - every file's date is the day in bench/release/RELEASE_DATE, in UTC;
#   - the commit in BUILD.txt is read from the .git folder itself (no git
#     program needed), else from bench/release/COMMIT, which `git archive`
#     fills in; a tree with neither says "unknown".
# Exit status 0 when packed, 1 on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
release="$root/bench/release"
dist="$root/dist"
out=${1:-$dist}
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

modules=(Velt_Airspeed.gau Bremil.tit-4.gau QX.rev.light.gau QX.gen.light.gau)
for module in "${modules[@]}"; do
  [ -f "$dist/$module" ] || fail "dist/$module is missing; build the modules first (./build.sh)"
done

. "$root/tools/release_common.sh"
version=$(release_version)
release_stamp >/dev/null  # a bad date stops here, before any work

# is_commit TEXT: TEXT is a full commit id.
is_commit() { [[ $1 =~ ^[0-9a-f]{40}$ ]]; }

# The commit the checkout's HEAD names, read from the .git folder (a folder,
# or in a worktree a file naming one), its loose refs and packed refs.
git_head() {
  local dir="$root/.git" common head ref line
  if [ -f "$dir" ]; then
    dir=$(sed -n '1s/^gitdir: //p' "$dir")
    case $dir in /*) ;; *) dir="$root/$dir" ;; esac
  fi
  [ -f "$dir/HEAD" ] || return 1
  common=$dir
  if [ -f "$dir/commondir" ]; then
    common=$(head -n 1 "$dir/commondir")
    case $common in /*) ;; *) common="$dir/$common" ;; esac
  fi
  head=$(head -c 256 "$dir/HEAD" | head -n 1)
  if is_commit "$head"; then echo "$head"; return 0; fi
  ref=${head#ref: }
  [ "$ref" != "$head" ] && [[ $ref =~ ^refs/[A-Za-z0-9._/-]+$ ]] || return 1
  for line in "$dir/$ref" "$common/$ref"; do
    if [ -f "$line" ]; then
      line=$(head -c 64 "$line" | head -n 1)
      is_commit "$line" && { echo "$line"; return 0; }
    fi
  done
  [ -f "$common/packed-refs" ] || return 1
  line=$(awk -v ref="$ref" '$2 == ref { print $1; exit }' "$common/packed-refs")
  is_commit "$line" && echo "$line"
}

commit=$(git_head) || commit=
if [ -z "$commit" ]; then
  exported=$(head -c 64 "$release/COMMIT" 2>/dev/null | tr -d ' \r\n') || true
  is_commit "$exported" && commit=$exported
fi
if [ -n "$commit" ] && command -v git >/dev/null && [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "warning: the tree has changes beyond commit $commit; BUILD.txt names that commit all the same" >&2
fi
[ -n "$commit" ] || commit="unknown (the tree has neither git metadata nor an exported commit)"

# package NAME: the installed Debian package version, or "not installed".
package() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "not installed"; }
debian="Debian $(cat /etc/debian_version 2>/dev/null || echo '?')"
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}") || true
[ -z "$codename" ] || debian="$debian ($codename)"
compiler="i686-w64-mingw32-g++-posix $(i686-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null || echo '?')"
linker=$(i686-w64-mingw32-ld --version 2>/dev/null | head -n 1 || echo '?')
wine_version=$(wine --version 2>/dev/null || echo '?')

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
crlf "$release/INSTALL.txt" "$stage/INSTALL.txt"
crlf "$release/panel-example.cfg" "$stage/panel-example.cfg"
cat >"$stage/BUILD.txt.lf" <<EOF
Build record of the cockpit gauges $version
$(printf '%*s' $((35 + ${#version})) '' | tr ' ' '=')

Source commit     $commit
Built on          $debian
Compiler          $compiler
                  (Debian package g++-mingw-w64-i686-posix $(package g++-mingw-w64-i686-posix))
Binutils          $linker
                  (Debian package binutils-mingw-w64-i686 $(package binutils-mingw-w64-i686))
Import libraries  Debian package mingw-w64-i686-dev $(package mingw-w64-i686-dev)
Wine              $wine_version, which ran the tests and previews
                  (Debian package wine $(package wine))
Build system      CMake $(package cmake), Ninja $(package ninja-build)

To rebuild the same bytes: on the same Debian release with these package
versions, check out the commit and run ./build.sh; the modules come out
byte for byte the same, and so does this archive.
EOF
crlf "$stage/BUILD.txt.lf" "$stage/BUILD.txt"
rm "$stage/BUILD.txt.lf"
for module in "${modules[@]}"; do cp "$dist/$module" "$stage/"; done

[ -d "$out" ] || fail "no folder $out"
archive="$(cd "$out" && pwd)/gauges-$version.zip"
pack "$stage" "$archive"
echo "==> release archive: ${archive#$root/}"
