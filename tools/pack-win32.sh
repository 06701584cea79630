#!/usr/bin/env bash
# Packs gaugebench for panel builders on Windows: OUT_DIR/gaugebench-<version>-win32.zip
# (default OUT_DIR: dist/) with gaugebench.exe, linked statically so no
# DLL goes beside it, and a short text (CR LF line ends) on what it does.
#
#   tools/pack-win32.sh [OUT_DIR]
#
# Run after the build (./build.sh). Version, file dates and packing are the
# gauges' release archive's (tools/release_common.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/dist}
exe="$root/build/bench/gaugebench.exe"
text="$root/bench/view/GAUGEBENCH.txt"
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

[ -f "$exe" ] || fail "${exe#$root/} is missing; build it first (./build.sh)"
. "$root/tools/release_common.sh"
version=$(release_version)

mkdir -p "$out"
archive="$(cd "$out" && pwd)/gaugebench-$version-win32.zip"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/gaugebench.exe"
crlf "$text" "$stage/GAUGEBENCH.txt"
pack "$stage" "$archive"
echo "==> gaugebench for Windows: ${archive#$root/}"
