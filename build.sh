#!/usr/bin/env bash
# Sets up a fresh Debian machine, configures and builds.
#   ./build.sh              build ref32 and tsan64
#   ./build.sh PRESET...    build the named presets (ref32, tsan64, release64, win32)
#   ./build.sh test         build win32, ref32 and tsan64 and run every test in ref32 and
#                           tsan64 (ref32 runs the module suites against the Windows binaries too)
#   ./build.sh run          build release64, capture a few seconds and captioned VBI
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake make g++ g++-multilib googletest libbenchmark-dev libcli11-dev nlohmann-json3-dev
          libstb-dev ffmpeg clang-14 libfuzzer-14-dev python3
          g++-mingw-w64-i686 binutils-mingw-w64-i686)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

if [ "${1:-}" = "test" ]; then
  build win32
  for preset in ref32 tsan64; do
    build "$preset"
    echo "== tests: $preset"
    ctest --preset "$preset" -j "$jobs"
  done
  exit 0
fi

if [ "${1:-}" = "run" ]; then
  build release64
  out="$PWD/build/release64/run"
  mkdir -p "$out"
  vexsim=build/release64/tools/vexsim
  "$vexsim" capture --input 0 --frames 90 --out "$out/capture.y4m" --png "$out/capture.png" --png-every 10 \
    --log "$out/capture.jsonl"
  echo "captions:"
  "$vexsim" vbi --cc --fields 180 --raw "$out/vbi.raw" --png "$out/vbi.png"
  echo "files in $out:"
  ls -l "$out"
  exit 0
fi

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(ref32 tsan64)
for preset in "${presets[@]}"; do build "$preset"; done
