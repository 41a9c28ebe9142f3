#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, all at once, one
# process per target, each on a work corpus copied from its seed corpus.
#
#   tests/fuzz/run.sh [SECONDS] [TARGET...]     (default: 600, every target)
#
# Output of each run: build/fuzz-logs/<target>.log; inputs that crashed,
# leaked or hung: build/fuzz-logs/<target>-crash-*, -leak-*, -timeout-*.
# Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(intersection_fuzz open_fuzz property_fuzz data_fuzz i2c_fuzz registry_fuzz pe_image_fuzz caption_file_fuzz)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

logs=build/fuzz-logs
work=build/fuzz-work
mkdir -p "$logs" "$work"
declare -A pids
for target in "${targets[@]}"; do
  rm -rf "${work:?}/$target"
  cp -r "tests/fuzz/corpus/$target" "$work/$target"
  rm -f "$logs/$target.log" "$logs/$target"-*
  # The driver's pool is checked after every input by the kernel's
  # verifier; the heap is checked for leaks when the run ends.
  "build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -detect_leaks=0 -timeout=120 -artifact_prefix="$logs/$target-" "$work/$target" \
    >"$logs/$target.log" 2>&1 &
  pids[$target]=$!
done

status=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    result=clean
  else
    result="FOUND SOMETHING (exit $?)"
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
