#!/usr/bin/env bash
# Measures the reliability figures and writes docs/reliability.md.
#   scripts/reliability_report.sh                  matrices, stress and corpus replays
#   scripts/reliability_report.sh [--fuzz SECONDS] [--soak SECONDS]
#       --fuzz: also runs every fuzz target that long (in parallel)
#       --soak: also runs the stress soak that long (tsan64 and ref32)
# The fault matrices and stress tests record their figures while the whole
# test suite runs in ref32 and tsan64; fuzz figures come from the runs' logs
# in build/fuzz-logs (left by tests/fuzz/run.sh, this script's or an earlier one).
# VEX_JOBS sets how many compile jobs and tests run at once (default: one
# per core).
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=""
soak_seconds=""
while [ $# -gt 0 ]; do
  case "$1" in
    --fuzz) fuzz_seconds="${2:?--fuzz needs a number of seconds}"; shift 2 ;;
    --soak) soak_seconds="${2:?--soak needs a number of seconds}"; shift 2 ;;
    *) echo "usage: $0 [--fuzz SECONDS] [--soak SECONDS]" >&2; exit 2 ;;
  esac
done

./build.sh ref32 tsan64
out=build/reliability
rm -rf "$out"
mkdir -p "$out"

# The fuzz targets run on their own cores while the rest is measured.
fuzz_pid=""
if [ -n "$fuzz_seconds" ]; then
  tests/fuzz/run.sh "$fuzz_seconds" >"$out/fuzz.summary" 2>&1 &
  fuzz_pid=$!
fi
for preset in ref32 tsan64; do
  echo "== $preset: the test suite with figures recorded"
  VEX_RELIABILITY_LOG="$PWD/$out/$preset.jsonl" \
    ctest --preset "$preset" -j "${VEX_JOBS:-$(nproc)}" --output-junit "$PWD/$out/$preset.xml" \
    >"$out/$preset.ctest.log" 2>&1 || true
  tail -n 3 "$out/$preset.ctest.log"
done

if [ -n "$soak_seconds" ]; then
  echo "== stress soak, $soak_seconds s"
  VEX_RELIABILITY_LOG="$PWD/$out/soak.jsonl" tests/stress/soak.sh "$soak_seconds" | tail -n 1 \
    | tee "$out/soak.summary" || true
fi

if [ -n "$fuzz_pid" ]; then
  echo "== waiting for the fuzz targets ($fuzz_seconds s each)"
  wait "$fuzz_pid" || true
  tail -n 6 "$out/fuzz.summary"
fi

python3 scripts/reliability_report.py "$out" build/fuzz-logs tests/fuzz/corpus > docs/reliability.md.tmp
mv docs/reliability.md.tmp docs/reliability.md
echo "wrote docs/reliability.md"
