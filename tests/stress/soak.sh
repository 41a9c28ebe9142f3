#!/usr/bin/env bash
# Soak: runs the stress programs again and again, each time with a new seed,
# in the tsan64 and ref32 builds, until DURATION_SECONDS have passed. Stops
# at the first failure and prints its seed and build.
#
#   tests/stress/soak.sh DURATION_SECONDS [BUILD_DIR ...]
#
# BUILD_DIRs default to build/tsan64 and build/ref32 (the presets' own);
# each must hold a built tests/stress/stress_test. VEX_STRESS_SECONDS sets
# the length of one run (default 3). Reliability records go to the file
# VEX_RELIABILITY_LOG names, when set.
set -u

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 DURATION_SECONDS [BUILD_DIR ...]" >&2
    exit 2
fi
duration=$1
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
builds=("$@")
if [ ${#builds[@]} -eq 0 ]; then
    builds=("$root/build/tsan64" "$root/build/ref32")
fi
for build in "${builds[@]}"; do
    if [ ! -x "$build/tests/stress/stress_test" ]; then
        echo "no stress_test in $build (build the stress_test target first)" >&2
        exit 2
    fi
done

export VEX_STRESS_SECONDS=${VEX_STRESS_SECONDS:-3}
end=$(( $(date +%s) + duration ))
passed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
while [ "$(date +%s)" -lt "$end" ]; do
    seed=$(od -An -N8 -tu8 /dev/urandom | tr -d ' ')
    for build in "${builds[@]}"; do
        if ! VEX_STRESS_SEED=$seed "$build/tests/stress/stress_test" >"$log" 2>&1; then
            tail -n 80 "$log"
            echo "soak: FAILED in $build with VEX_STRESS_SEED=$seed after $passed passing runs"
            echo "soak: $passed passed, 1 failed"
            exit 1
        fi
        passed=$((passed + 1))
        echo "soak: run $passed passed ($(basename "$build"), seed $seed)"
    done
done
echo "soak: $passed passed, 0 failed"
