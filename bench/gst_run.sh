#!/usr/bin/env bash
# Builds vexbench in build/release64 and writes docs/gstreamer-performance.md
# from one run of its GStreamer benchmark: gst-launch-1.0 vexsrc fast=true
# ! fakesink against vexsim capture --fast to /dev/null, in turns.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release64
cmake --preset release64 >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target vexbench vexsim gstvexsrc >/dev/null
out=docs/gstreamer-performance.md
{
  echo "# vexsrc against the tool"
  echo
  echo "Made by \`bench/gst_run.sh\` ($(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start)."
  echo
  echo "Each run is a whole process from start to exit (board, driver, streams): \`gst-launch-1.0"
  echo "vexsrc fast=true num-buffers=N ! video/x-raw,width=W,height=H ! fakesink\` and \`vexsim"
  echo "capture --fast --size WxH --frames N --out /dev/null\` (which turns each frame into planar"
  echo "4:2:2 and writes the Y4M stream), in turns. gst_fps and tool_fps: N / the process's wall"
  echo "time, the median of the pairs; ratio: gst_fps / tool_fps, the median of the pairs' ratios"
  echo "(with its range)."
  echo
  echo '```'
  "$build/bench/vexbench" --benchmark_filter=BM_GstSource --benchmark_counters_tabular=true \
    2>/dev/null | sed -n '/^-----/,$p'
  echo '```'
} >"$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $out"
