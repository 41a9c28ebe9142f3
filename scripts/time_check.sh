#!/usr/bin/env bash
# Times a whole vexsim check pass against the driver of each built preset
# named (default: release64 ref32), RUNS times each (default 5), and prints
# the fastest, the median and the slowest wall time. The presets must be
# built (./build.sh PRESET...). ref32 times the Windows binary as well.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release64 ref32)

# Seconds of one pass, to the millisecond; the pass must succeed.
one_pass() {
  local start end
  start=$(date +%s%N)
  "$@" check >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

time_driver() {
  local label=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do times+=("$(one_pass "$@")"); done
  mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
  printf '%-28s fastest %ss, median %ss, slowest %ss (%d passes)\n' "$label" \
    "${sorted[0]}" "${sorted[$((runs / 2))]}" "${sorted[$((runs - 1))]}" "$runs"
}

for preset in "${presets[@]}"; do
  tool=build/$preset/tools/vexsim
  [ -x "$tool" ] || { echo "$tool is not built: ./build.sh $preset" >&2; exit 2; }
  time_driver "$preset vexcap.so" "$tool"
  if [ "$preset" = ref32 ]; then
    time_driver "$preset vexcap.sys" "$tool" --driver build/win32/vexcap.sys
  fi
done
