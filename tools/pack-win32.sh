#!/usr/bin/env bash
# Packs gaugebench for panel builders on Windows: OUT_DIR/gaugebench-<version>-win32.zip
# (default OUT_DIR: dist/) with gaugebench.exe, linked statically so no
# DLL goes beside it, and a short text (CR LF line ends) on what it does.
#
#   tools/pack-win32.sh [OUT_DIR]
#
# Run after the build (./build.sh). The version is found as for the gauges'
# release archive: $GAUGES_VERSION, the VERSION file, the newest git tag, 1.0.0.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/dist}
exe="$root/build/bench/gaugebench.exe"
text="$root/bench/view/GAUGEBENCH.txt"
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

cmake --build "$root/build" --target gaugebench >/dev/null || fail "could not build gaugebench"
[ -f "$exe" ] || fail "${exe#$root/} is missing"

version=${GAUGES_VERSION:-}
if [ -z "$version" ] && [ -f "$root/VERSION" ]; then version=$(tr -d ' \n' <"$root/VERSION"); fi
if [ -z "$version" ]; then version=$(git -C "$root" describe --tags --abbrev=0 2>/dev/null | sed 's/^v//' || true); fi
if [ -z "$version" ]; then version=1.0.0; fi

mkdir -p "$out"
archive="$(cd "$out" && pwd)/gaugebench-$version-win32.zip"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/gaugebench.exe"
sed 's/\r$//; s/$/\r/' "$text" >"$stage/GAUGEBENCH.txt"
# The same bytes for the same inputs: fixed file times (the last
# commit's), no extra attributes, names in order.
stamp=$(git -C "$root" log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || echo 200001010000.00)
touch -t "$stamp" "$stage"/*
rm -f "$archive"
(cd "$stage" && LC_ALL=C zip -q -X -D "$archive" GAUGEBENCH.txt gaugebench.exe) || fail "could not pack ${archive#$root/}"
echo "==> gaugebench for Windows: ${archive#$root/}"
