#!/usr/bin/env bash
# Builds everything and runs every test; the Windows ones run under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/tools/setup.sh"
echo "==> building"
cmake --build "$root/build" || { echo "error: build failed" >&2; exit 1; }
echo "==> starting Wine"
"$root/tools/wine-run.sh" --setup
echo "==> running tests"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" || { echo "error: tests failed" >&2; exit 1; }
