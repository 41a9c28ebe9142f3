#!/usr/bin/env bash
# Runs the README's example of a user clip with SRT captions on input 0:
# makes the clip with ffmpeg, captures it through the driver, reads the
# capture back with ffprobe and the captions with vexsim vbi --cc, and
# writes what each command printed into README.md (between the "clip
# example" markers) and the capture's contact sheet into docs/clip.png.
# VEXSIM names the tool (default: the ref32 build's).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
vexsim=$(realpath "${VEXSIM:-build/ref32/tools/vexsim}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir bin
ln -s "$vexsim" bin/vexsim
export PATH="$work/bin:$PATH"

cat > my-subs.srt <<'SRT'
1
00:00:01,200 --> 00:00:02,400
This is my own clip,
and these are my captions.

2
00:00:02,600 --> 00:00:03,800
Accents: café, naïve, señor.
SRT

transcript=$work/transcript
# "$ COMMAND" and what it printed, standard error with standard output.
run() {
  echo "\$ $*" >> "$transcript"
  bash -c "$*" >> "$transcript" 2>&1
}
run "ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 4 -pix_fmt yuv420p -c:v libx264 my-clip.mp4"
run "cat my-subs.srt"
run "vexsim --source 0=my-clip.mp4 --captions 0=my-subs.srt capture --input 0 --fast --frames 120 --out my.y4m --png my.png --png-every 15"
run "ffprobe -v error -count_frames -show_entries stream=width,height,r_frame_rate,field_order,nb_read_frames -of csv=p=0 my.y4m"
run "vexsim --source 0=my-clip.mp4 --captions 0=my-subs.srt vbi --input 0 --cc --fast --fields 300"
run "vexsim --json --source 0=my-clip.mp4 --captions 0=my-subs.srt vbi --input 0 --cc --fast --fields 300 | grep channel"
# A clip played once: the tool says where its input lost the signal.
run "vexsim --source 0=my-clip.mp4 --source-once capture --input 0 --fast --frames 150 --out once.y4m"
cp my.png "$root/docs/clip.png"

python3 - "$root/README.md" "$transcript" <<'PY'
import sys
readme, transcript = sys.argv[1], sys.argv[2]
begin = "<!-- clip example: scripts/clip_example.sh writes it -->\n"
end = "<!-- end of the clip example -->\n"
text = open(readme, encoding="utf-8").read()
head, rest = text.split(begin)
_, tail = rest.split(end)
body = "```\n" + open(transcript, encoding="utf-8").read() + "```\n"
open(readme, "w", encoding="utf-8").write(head + begin + body + end + tail)
PY
echo "README.md and docs/clip.png written"
