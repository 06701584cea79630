#!/usr/bin/env bash
# Runs gaugebench's benchmarks on this machine and prints each figure as a
# ratio to its budget (ratio above 1: over budget):
#   - one frame of the airspeed gauge (update, draw, picture): 2 ms median;
#   - each value callback: at most 1.2 times its bare work, side by side;
#   - ./gaugebench show of one gauge, Wine start included: under 3 s;
#   - show of one gauge, warm (Wine's server running, one run before),
#     the sandbox and the worker included: at most 0.5 s.
# Exit status 0 when every figure is within its budget, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
modules="$root/build/modules"
cmake --build "$root/build" --target gaugebench gaugebench_perf airspeed tit >/dev/null \
  || { echo "error: build failed" >&2; exit 2; }
"$root/tools/wine-run.sh" --setup

status=0
"$root/tools/wine-run.sh" "$root/build/bench/gaugebench_perf.exe" \
  "Z:$modules/Velt_Airspeed.gau" "Z:$modules/Bremil.tit-4.gau" || status=1

echo "./gaugebench show of one gauge, Wine start included (5 runs)"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
budget_ms=3000
worst=0
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$root/gaugebench" show "$modules/Velt_Airspeed.gau" --set 61=250 --set 64=7782.4 --out "$out/frame.png" >/dev/null
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$ms" -gt "$worst" ] && worst=$ms
  printf '  run %d: %5d ms\n' "$run" "$ms"
done
ratio=$(awk -v a="$worst" -v b="$budget_ms" 'BEGIN { printf "%.2f", a / b }')
if [ "$worst" -lt "$budget_ms" ]; then verdict=within; else verdict="OVER BUDGET"; status=1; fi
printf '  %-72s %8d ms      budget %6d  ratio %s  %s\n' "slowest show of Military Airspeed Gauge" "$worst" "$budget_ms" "$ratio" "$verdict"

echo "show of one gauge, warm, sandboxed worker included (1 run to warm up, then 9; median)"
budget_ms=500
exe="$root/build/bench/gaugebench.exe"
show() {
  "$root/tools/wine-run.sh" "$exe" show "$modules/Velt_Airspeed.gau" --set 61=250 --set 64=7782.4 \
    --out "$out/warm.png" >/dev/null
}
show
times=()
for run in 1 2 3 4 5 6 7 8 9; do
  start=$(date +%s%N)
  show
  times+=($(( ($(date +%s%N) - start) / 1000000 )))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 5p)
printf '  runs: %s ms\n' "${times[*]}"
ratio=$(awk -v a="$median" -v b="$budget_ms" 'BEGIN { printf "%.2f", a / b }')
if [ "$median" -le "$budget_ms" ]; then verdict=within; else verdict="OVER BUDGET"; status=1; fi
printf '  %-72s %8d ms      budget %6d  ratio %s  %s\n' "median warm show of Military Airspeed Gauge" "$median" "$budget_ms" "$ratio" "$verdict"
exit $status
