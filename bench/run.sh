#!/usr/bin/env bash
# Builds release64, runs every benchmark and writes docs/performance.md with
# its plots (docs/performance-*.svg) and docs/performance-clip.md from this
# one run.
#   bench/run.sh       the full run (about 12 minutes after the build on 15 cores, 17 at
#                      most when runs fall behind and are cut short)
#   bench/run.sh --clip  the clip on a board input alone (docs/performance-clip.md; about
#                      two minutes), building only what it runs
# Environment:
#   BUILD_DIR=DIR      build only the benchmarks into DIR instead of ./build.sh release64
#   SINGLE_FRAMES=N    video frames a stream in the 1-adapter real-time runs (default 3400,
#                      so that video and VBI give 10,000 latency samples)
#   LONG_FRAMES=N      video frames a stream of 256 adapters at 320x240 (default 3000)
#   FRAMES=N           video frames a stream in the other real-time runs (default 600)
#   FLOOR_FIELDS=N     fields of each run of the design's floor (default 300; from 8 adapters
#                      on at least enough for 10,000 latency samples)
#   REPETITIONS=N      repetitions of the stepped per-buffer benchmarks (default 3)
#   CPUS=LIST          run the benchmarks under taskset -c LIST
#   RUN_NOTE=TEXT      a line of the report's machine table (what kind of run this was)
set -euo pipefail
cd "$(dirname "$0")/.."
clip_only=false
[ "${1:-}" != --clip ] || clip_only=true

single_frames=${SINGLE_FRAMES:-3400}
long_frames=${LONG_FRAMES:-3000}
frames=${FRAMES:-600}
floor_fields=${FLOOR_FIELDS:-300}
repetitions=${REPETITIONS:-3}
started=$SECONDS
step() { echo "== [$(( (SECONDS - started) / 60 ))m$(( (SECONDS - started) % 60 ))s] $*"; }

# valgrind counts the driver's instructions.
if ! $clip_only && { ! command -v valgrind >/dev/null || [ ! -f /usr/include/valgrind/callgrind.h ]; }; then
  step "installing valgrind"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq valgrind >/dev/null
fi
step "build"
if [ -n "${BUILD_DIR:-}" ] || $clip_only; then
  build=${BUILD_DIR:-build/release64}
  targets=(vexbench vexbench_report vexclipbench vexsim)
  $clip_only || targets+=(vexcount)
  cmake --preset release64 -B "$build" >/dev/null
  cmake --build "$build" -j "${VEX_JOBS:-$(nproc)}" --target "${targets[@]}"
else
  build=build/release64
  ./build.sh release64
fi

bench="$build/bench/vexbench"
out="$build/bench/results"
rm -rf "$out"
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
  [ -z "${RUN_NOTE:-}" ] || echo "note: $RUN_NOTE"
  if $clip_only; then
    echo "real-time frames a stream: $frames (the clip on adapters of one process)"
  else
    echo "real-time frames a stream: $single_frames (1 adapter), $long_frames (256 adapters at 320x240), $frames (the others); floor: $floor_fields fields a run"
  fi
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "started: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
} >"$machine"

clip() {
  step "clip"
  "${pin[@]}" "$build/bench/vexclipbench" --benchmark_out="$out/clip.json" --benchmark_out_format=json
  "${pin[@]}" "$bench" --benchmark_out="$out/clip_adapters.json" --benchmark_out_format=json \
    --benchmark_filter='BM_ClipAdapters' --realtime_frames="$frames"
}
finished() {
  echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$machine"
  echo "finished: $(date -u '+%Y-%m-%d %H:%M:%S UTC')" >>"$machine"
  "$build/bench/vexbench_report" --clip --machine "$machine" --out docs/performance-clip.md \
    "$out"/clip.json "$out"/clip_adapters.json
}
if $clip_only; then
  clip
  finished
  step "wrote docs/performance-clip.md"
  exit 0
fi

run() {
  local name=$1
  shift
  step "$name"
  "${pin[@]}" "$bench" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@"
}

run capture --benchmark_filter='BM_ThreadHandoff|BM_PerBuffer|BM_DriverShare' \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
run throughput --benchmark_filter='BM_Throughput'
# The per-buffer trip again with every thread on one core.
one_cpu=$(cut -d- -f1 /sys/devices/system/cpu/online | cut -d, -f1)
step "capture_one_core (cpu $one_cpu)"
taskset -c "$one_cpu" "$bench" --benchmark_out="$out/capture_one_core.json" \
  --benchmark_out_format=json --benchmark_filter='BM_ThreadHandoff|BM_PerBuffer/in_flight:8|BM_DriverShare/in_flight:8' \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
run adapter --benchmark_filter='BM_BusCost|BM_PropertyGet'
step "instructions (callgrind)"
vexcount="$(cd "$build/bench" && pwd)/vexcount"
(cd "$out" && valgrind --tool=callgrind --callgrind-out-file=callgrind.out --dump-instr=no \
  "$vexcount" 2>callgrind.log)
run gst --benchmark_filter='BM_GstSource'
run realtime --benchmark_filter='BM_Realtime' --realtime_single_frames="$single_frames" \
  --realtime_long_frames="$long_frames" --realtime_frames="$frames" --floor_fields="$floor_fields"
clip

step "report"
finished
dumps=()
part=1
while [ -f "$out/callgrind.out.$part" ]; do
  dumps+=(--callgrind "$out/callgrind.out.$part")
  part=$((part + 1))
done
"$build/bench/vexbench_report" --machine "$machine" --out docs/performance.md \
  --pinned "$out/capture_one_core.json" "${dumps[@]}" \
  "$out"/capture.json "$out"/throughput.json "$out"/adapter.json "$out"/realtime.json \
  "$out"/gst.json
step "wrote docs/performance.md, docs/performance-*.svg and docs/performance-clip.md"
