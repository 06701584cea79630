#!/usr/bin/env bash
# Builds everything and runs every test; the Windows ones run under Wine.
# Installs what is missing first (tools/setup.sh). Leaves no process
# running: the Wine server and services of the tests are stopped at the end.
# Exit status 0 when every test passed, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/tools/setup.sh"
trap '"$root/tools/wine-run.sh" --stop 2>/dev/null || true' EXIT
echo "==> building"
cmake --build "$root/build" || { echo "error: build failed" >&2; exit 1; }
echo "==> starting Wine"
"$root/tools/wine-run.sh" --setup
echo "==> running tests"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" || { echo "error: tests failed" >&2; exit 1; }
