#!/usr/bin/env bash
# Builds the four gauge modules into dist/, renders their previews into
# dist/preview/ and packs the release archive dist/gauges-<version>.zip.
# Installs what is missing first (tools/setup.sh). Leaves no process
# running: the Wine server the previews start is stopped at the end.
# Exit status 0 when all is done, 1 when a step failed (it says which).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/tools/setup.sh"
trap '"$root/tools/wine-run.sh" --stop 2>/dev/null || true' EXIT
echo "==> building"
cmake --build "$root/build" --target dist || { echo "error: build failed" >&2; exit 1; }
echo "==> modules in dist/:"
ls -1 "$root"/dist/*.gau | sed "s#^$root/#  #"
echo "==> rendering the previews"
"$root/tools/previews.sh"
"$root/tools/release.sh"
"$root/tools/pack-win32.sh"
