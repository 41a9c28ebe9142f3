#!/usr/bin/env bash
# Builds release64, runs every benchmark and writes docs/performance.md.
#   bench/run.sh                 the full run (about 4 minutes after the build)
# Environment:
#   BUILD_DIR=DIR      build only the benchmarks into DIR instead of ./build.sh release64
#   FRAMES=N           frames a stream in the 8-adapter real-time run (default 3000)
#   SHORT_FRAMES=N     frames a stream in the 1- and 4-adapter runs (default 600)
#   CPUS=LIST          run the benchmarks under taskset -c LIST
set -euo pipefail
cd "$(dirname "$0")/.."

frames=${FRAMES:-3000}
short_frames=${SHORT_FRAMES:-600}
if [ -n "${BUILD_DIR:-}" ]; then
  build=$BUILD_DIR
  cmake --preset release64 -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vexbench vexbench_report
else
  build=build/release64
  ./build.sh release64
fi

bench="$build/bench/vexbench"
out="$build/bench/results"
mkdir -p "$out" docs
pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "$CPUS")

machine="$out/machine.txt"
{
  echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "cores: $(nproc) online ($(grep -c '^processor' /proc/cpuinfo) in /proc/cpuinfo)"
  echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "kernel: $(uname -sr)"
  echo "compiler: $(${CXX:-c++} --version | head -1)"
  echo "CPUs used: ${CPUS:-all}"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "started: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
} >"$machine"

run() {
  local name=$1
  shift
  echo "== $name"
  "${pin[@]}" "$bench" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@"
}

run capture --benchmark_filter='BM_ThreadHandoff|BM_Throughput|BM_PerBuffer|BM_DriverShare' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
# The per-buffer trip again with every thread on one core.
one_cpu=$(cut -d- -f1 /sys/devices/system/cpu/online | cut -d, -f1)
echo "== capture_one_core (cpu $one_cpu)"
taskset -c "$one_cpu" "$bench" --benchmark_out="$out/capture_one_core.json" \
  --benchmark_out_format=json --benchmark_filter='BM_ThreadHandoff|BM_PerBuffer/in_flight:8|BM_DriverShare/in_flight:8' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
run adapter --benchmark_filter='BM_BusCost|BM_PropertyGet'
run realtime_short --benchmark_filter='BM_Realtime/adapters:(1|4)/' \
  --realtime_frames="$short_frames"
run realtime_long --benchmark_filter='BM_Realtime/adapters:8/' --realtime_frames="$frames"

echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$machine"
"$build/bench/vexbench_report" --machine "$machine" --out docs/performance.md \
  --pinned "$out/capture_one_core.json" \
  "$out"/capture.json "$out"/adapter.json "$out"/realtime_short.json "$out"/realtime_long.json
echo "wrote docs/performance.md"
