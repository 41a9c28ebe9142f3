#!/usr/bin/env bash
# Sets up a fresh Debian machine, configures and builds.
#   ./build.sh              build ref32 and tsan64
#   ./build.sh PRESET...    build the named presets (ref32, tsan64, release64, win32, fuzz)
#   ./build.sh test         build win32, ref32 and tsan64 and run every test in ref32 and
#                           tsan64 (ref32 runs the module suites against the Windows binaries too)
#   ./build.sh run          build only the tool, the driver, the library and the platform
#                           (optimised, into build/run), capture a few seconds of video and
#                           captioned VBI
# Each command installs only the Debian packages it needs.
set -euo pipefail
cd "$(dirname "$0")"

# The tool, the driver, the VMI library and the simulated platform (a clip
# on a board input is decoded with FFmpeg's libraries, captions with libzvbi).
media_packages=(libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libzvbi-dev)
tool_packages=(cmake make g++ pkg-config libcli11-dev nlohmann-json3-dev libstb-dev "${media_packages[@]}")
# What each preset adds: the tests build in every preset but win32; ref32
# builds and tests the Windows binaries too; the tests read files back with
# ffmpeg.
test_packages=(googletest ffmpeg)
windows_packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 python3)
# The GStreamer plugin (x86-64 presets) and the elements its tests run it with.
gst_packages=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad)
# The Wine suite (tests/wine) runs the Windows binaries under Wine's 32-bit
# loader, driver host and INF parser; it needs the i386 architecture.
wine_packages=(wine wine32)
preset_packages() {
  case "$1" in
    ref32) echo g++-multilib "${test_packages[@]}" "${windows_packages[@]}" "${wine_packages[@]}" \
             "${media_packages[@]/%/:i386}" ;;
    tsan64) echo "${test_packages[@]}" "${gst_packages[@]}" ;;
    release64) echo "${test_packages[@]}" "${gst_packages[@]}" libbenchmark-dev ;;
    win32) echo "${windows_packages[@]}" ;;
    fuzz) echo "${test_packages[@]}" clang-14 libfuzzer-14-dev ;;
    *) echo "unknown preset $1" >&2; exit 2 ;;
  esac
}

install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  local sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  # wine32 is an i386 package, and the i686 build links Debian's i386
  # packages of the media libraries.
  if [[ " ${missing[*]} " == *" wine32 "* || " ${missing[*]}" == *":i386"* ]] &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
}

# VEX_JOBS: how many compile jobs and tests run at once (default: one per core).
jobs=${VEX_JOBS:-$(nproc)}
build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

if [ "${1:-}" = "test" ]; then
  # shellcheck disable=SC2046
  install "${tool_packages[@]}" $(preset_packages ref32) $(preset_packages tsan64)
  build win32
  for preset in ref32 tsan64; do
    build "$preset"
    echo "== tests: $preset"
    ctest --preset "$preset" -j "$jobs"
  done
  exit 0
fi

if [ "${1:-}" = "run" ]; then
  install "${tool_packages[@]}"
  dir=build/run
  cmake --preset release64 -B "$dir" -DVEX_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target vexsim
  vexsim="$PWD/$dir/tools/vexsim"
  out="$PWD/$dir/out"
  mkdir -p "$out"
  "$vexsim" capture --input 0 --frames 90 --out "$out/capture.y4m" --png "$out/capture.png" --png-every 10 \
    --log "$out/capture.jsonl"
  echo "captions:"
  "$vexsim" vbi --cc --fields 180 --raw "$out/vbi.raw" --png "$out/vbi.png"
  echo "files in $out:"
  ls -l "$out"
  echo "the tool: $vexsim (vexsim --help)"
  exit 0
fi

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(ref32 tsan64)
needed=("${tool_packages[@]}")
for preset in "${presets[@]}"; do
  # shellcheck disable=SC2207
  needed+=($(preset_packages "$preset"))
done
install "${needed[@]}"
for preset in "${presets[@]}"; do build "$preset"; done
