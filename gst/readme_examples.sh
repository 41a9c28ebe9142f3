#!/usr/bin/env bash
# Runs the README's vexsrc examples with the release64 build and writes
# their real output into README.md, between the "vexsrc examples" marks,
# and the captioned frame to docs/vexsrc-captions.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release64
cmake --preset release64 >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target gstvexsrc vexsim >/dev/null
export GST_PLUGIN_PATH=$PWD/$build/gst
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_REGISTRY=$work/registry.bin

# Shows a command as typed (paths relative to the checkout) and its output.
show() {
  echo '```'
  echo "\$ $1"
  (cd "$work" && eval "$1" 2>&1) | sed "s|$work/||g; s|$PWD/||g"
  echo '```'
}

section() {
  echo "<!-- vexsrc examples: made by gst/readme_examples.sh -->"
  echo
  echo "\`gst-inspect-1.0 vexsrc\`:"
  echo
  echo "<details><summary>its output</summary>"
  echo
  show "gst-inspect-1.0 vexsrc"
  echo
  echo "</details>"
  echo
  echo "A PNG sequence of 90 frames at the board's rate (29.97 frames a second):"
  echo
  show "gst-launch-1.0 vexsrc num-buffers=90 ! videoconvert ! pngenc snapshot=false ! multifilesink location=frame%03d.png"
  show "ls frame*.png | wc -l; ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames -of compact frame%03d.png"
  echo
  echo "A Matroska file at 640x480 and 15000/1001 frames a second, read back by ffprobe:"
  echo
  show "gst-launch-1.0 vexsrc num-buffers=60 ! video/x-raw,width=640,height=480,framerate=15000/1001 ! matroskamux ! filesink location=capture.mkv"
  show "ffprobe -v error -count_frames -show_entries stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames -of compact capture.mkv"
  echo
  echo "The board's caption drawn by GStreamer's \`cc708overlay\` (\`caption-format=cea708\`:"
  echo "caption service 1 made from line 21's pop-on caption); frame 80 of the run is"
  echo "[docs/vexsrc-captions.png](docs/vexsrc-captions.png):"
  echo
  show "gst-launch-1.0 vexsrc input=0 captions=true caption-format=cea708 num-buffers=90 ! video/x-raw,width=640,height=480 ! ccextractor name=x ! queue ! videoconvert ! cc708overlay name=o ! videoconvert ! pngenc snapshot=false ! multifilesink location=caption%03d.png x.caption ! queue leaky=downstream ! o.cc_sink"
  echo
  echo "Line 21's pairs as CEA-608 meta, taken off the frames by \`ccextractor\` and"
  echo "decoded by \`ccconverter\` into SMPTE 334-1A triplets (field byte, then the"
  echo "pair with its parity bits; \`fakesink\`'s dump shows each frame's triplet:"
  echo "the caption's control codes, each twice, then its first characters):"
  echo
  show "gst-launch-1.0 vexsrc captions=true fast=true num-buffers=8 ! ccextractor name=x ! queue ! fakesink sync=false x.caption ! queue ! ccconverter ! closedcaption/x-cea-608,format=s334-1a ! fakesink sync=false dump=true | grep -E '^[0-9a-f]{8} '"
}

section >"$work/section.md"
cp "$work/caption080.png" docs/vexsrc-captions.png
awk -v section="$work/section.md" '
  /^<!-- vexsrc examples/ { while ((getline line < section) > 0) print line; skip = 1; next }
  /^<!-- end of vexsrc examples -->/ { skip = 0 }
  !skip { print }
' README.md >"$work/README.md"
cp "$work/README.md" README.md
echo "wrote the vexsrc examples into README.md and docs/vexsrc-captions.png"
