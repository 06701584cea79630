#!/usr/bin/env bash
# Builds the four gauge modules into dist/, renders their previews into
# dist/preview/ and packs the release archive dist/gauges-<version>.zip.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/tools/setup.sh"
echo "==> building"
cmake --build "$root/build" --target dist || { echo "error: build failed" >&2; exit 1; }
echo "==> modules in dist/:"
ls -1 "$root"/dist/*.gau | sed "s#^$root/#  #"
"$root/tools/previews.sh"
"$root/tools/pack-win32.sh"
