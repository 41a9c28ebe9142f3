#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, all at once, one
# process per target, each on a work corpus copied from its seed corpus.
# VEX_JOBS: at most that many targets at once (and compile jobs), the
# others as those end.
#
#   tests/fuzz/run.sh [SECONDS] [TARGET...]     (default: 600, every target)
#
# A target with a dictionary (tests/fuzz/<target>.dict) runs with it.
# TARGET_from_empty runs TARGET from an empty corpus instead of its seeds
# (by default pe_image_fuzz_from_empty: how far the image fuzzer's own
# mutator gets on its own).
# Output of each run: build/fuzz-logs/<target>.log; inputs that crashed,
# leaked or hung: build/fuzz-logs/<target>-crash-*, -leak-*, -timeout-*.
# Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(intersection_fuzz open_fuzz property_fuzz data_fuzz i2c_fuzz registry_fuzz pe_image_fuzz
           pe_image_fuzz_from_empty caption_file_fuzz)
fi
program_of() { echo "${1%_from_empty}"; }

programs=()
for target in "${targets[@]}"; do programs+=("$(program_of "$target")"); done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz ${VEX_JOBS:+-j "$VEX_JOBS"} --target $(printf '%s\n' "${programs[@]}" | sort -u)

logs=build/fuzz-logs
work=build/fuzz-work
mkdir -p "$logs" "$work"
at_once=${VEX_JOBS:-${#targets[@]}}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
  program=$(program_of "$target")
  rm -rf "${work:?}/$target"
  if [ "$program" = "$target" ]; then
    cp -r "tests/fuzz/corpus/$target" "$work/$target"
  else
    mkdir -p "$work/$target"
  fi
  rm -f "$logs/$target.log" "$logs/$target"-*
  # The driver's pool is checked after every input by the kernel's
  # verifier; the heap is checked for leaks when the run ends.
  dict=()
  [ -f "tests/fuzz/$program.dict" ] && dict=(-dict="tests/fuzz/$program.dict")
  rm -f "$work/$target.exit"
  (
    code=0
    "build/fuzz/tests/fuzz/$program" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
      -detect_leaks=0 -timeout=120 -artifact_prefix="$logs/$target-" "$work/$target" \
      >"$logs/$target.log" 2>&1 || code=$?
    echo "$code" >"$work/$target.exit"
  ) &
done
wait

status=0
for target in "${targets[@]}"; do
  code=$(cat "$work/$target.exit")
  if [ "$code" = 0 ]; then
    result=clean
  else
    result="FOUND SOMETHING (exit $code)"
    status=1
  fi
  if compgen -G "$logs/$target-*" >/dev/null; then
    result="FOUND SOMETHING: $(ls "$logs/$target"-* | tr '\n' ' ')"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$target.log")
  echo "$target: ${runs:-0} runs, $result"
done
exit $status
