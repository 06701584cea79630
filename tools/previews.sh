#!/usr/bin/env bash
# Renders previews of the four gauges in dist/ at a few telling states into
# dist/preview/ and prints their paths. Run after the modules are in dist/
# (./build.sh does both).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dist="$root/dist"
preview="$dist/preview"
bench="$root/gaugebench"
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

airspeed="$dist/Velt_Airspeed.gau"
tit="$dist/Bremil.tit-4.gau"
rev="$dist/QX.rev.light.gau"
gen="$dist/QX.gen.light.gau"
for module in "$airspeed" "$tit" "$rev" "$gen"; do
  [ -f "$module" ] || fail "${module#$root/} is missing; build the modules first (./build.sh)"
done

cmake --build "$root/build" --target gaugebench >/dev/null || fail "could not build gaugebench"
"$root/tools/wine-run.sh" --setup
mkdir -p "$preview"
rm -f "$preview"/*.png

shots=()
# render NAME gaugebench-arguments...: one preview, or a failure naming it.
render() {
  local name=$1
  shift
  "$bench" "$@" --out "$preview/$name.png" >"$preview/$name.txt" 2>&1 \
    || { cat "$preview/$name.txt" >&2; fail "could not render $name"; }
  rm -f "$preview/$name.txt"
  shots+=("$preview/$name.png")
}

# From 60 knots, where the bug starts, to 300 and to 420: 5 knots a click
# on the right half of the right knob.
bug_to() { echo "166,159*$(( ($1 - 60) / 5 ))"; }
mach() { awk -v m="$1" 'BEGIN { printf "%.4f", m * 20480 }'; }
# Raw value of variable 249 for a temperature (just above it, so the
# readout's whole degrees come out as the temperature itself).
raw_for() { awk -v t="$1" 'BEGIN { printf "%.4f", (t + 3.2) / 0.055 + 0.0001 }'; }

render airspeed-250kt show "$airspeed" --scale 2 \
  --set 61=250 --set 116=180 --set 64="$(mach 0.38)" --click "$(bug_to 300)"
render airspeed-480kt show "$airspeed" --scale 2 \
  --set 61=480 --set 116=450 --set 64="$(mach 0.785)" --click "$(bug_to 420)"
render airspeed-sweep sweep "$airspeed" --var 61=60:700:80 --set 64="$(mach 0.5)"
render tit-750c show "$tit" --scale 2 --set 249="$(raw_for 750)"
render tit-960c show "$tit" --scale 2 --set 249="$(raw_for 960)"
render rev-light-lit show "$rev" --scale 2 --set 128=-1
render rev-light-dark show "$rev" --scale 2 --set 128=0
render gen-light-lit show "$gen" --scale 2 --set 136=0
render gen-light-dark show "$gen" --scale 2 --set 136=1500

echo "==> previews in dist/preview/:"
for shot in "${shots[@]}"; do echo "  ${shot#$root/}"; done
