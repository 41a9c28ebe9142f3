#!/usr/bin/env bash
# Runs the README's vexsim examples and writes what each command printed
# (standard error with standard output) into README.md, each between its
# "vexsim example NAME" markers. VEXSIM names the tool (default: the ref32
# build's).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
vexsim=$(realpath "${VEXSIM:-build/ref32/tools/vexsim}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir bin examples
ln -s "$vexsim" bin/vexsim
export PATH="$work/bin:$PATH"
cp "$root/install/vexcap.inf" .

# example NAME COMMAND...: each command as "$ COMMAND" and what it printed.
example() {
  local name=$1
  shift
  for command in "$@"; do
    echo "\$ $command" >> "examples/$name"
    bash -c "$command" >> "examples/$name" 2>&1 || echo "(exit $?)" >> "examples/$name"
  done
}

example controls "vexsim controls"
example formats "vexsim formats | sed -n 1,24p"
example info "vexsim info | sed -n 4,26p"
example board \
  "cp vexcap.inf my-board.inf" \
  "sed -i 's/^HKR,,MUX1,,\"composite\"/HKR,,MUX1,,\"svideo\"/' my-board.inf" \
  "vexsim --board my-board.inf props crossbar.pininfo.in1" \
  "sed 's/^HKR,,MUX1,,\"composite\"/HKR,,MUX1,,\"none\"/' vexcap.inf > none.inf" \
  "vexsim --board none.inf props crossbar.route=1"
example new_board "vexsim props brightness 200" "vexsim props brightness"
example capture \
  "vexsim capture --fast --frames 30 --fps 15 --size 641x479 --out odd.y4m" \
  "ffprobe -v error -count_frames -show_entries stream=width,height,r_frame_rate,field_order,nb_read_frames -of csv=p=0 odd.y4m" \
  "vexsim capture --size 720x576" \
  "vexsim capture --fast --fps 25 -t 1 --out 25.y4m" \
  "vexsim capture --fast --fps 30000/1001 -t 1 --out 30.y4m" \
  "vexsim capture --fast --frames 1 -n --out 30.y4m"
example pipe \
  "vexsim capture --fast --frames 5 --out - | ffprobe -v error -count_frames -show_entries stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 -i -"
example raw \
  "vexsim capture --fast --frames 2 --size 176x96 --out cap.yuv" \
  "ffprobe -v error -f rawvideo -pixel_format yuyv422 -video_size 176x96 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 cap.yuv"
example progress "vexsim capture --fast --frames 2 --progress - --out /dev/null"
example json \
  "vexsim --json props brightness contrast" \
  "vexsim --json capture --fast --frames 3 --out /dev/null | tail -n 1" \
  "vexsim --json props tint=5"

python3 - "$root/README.md" examples <<'PY'
import os, sys
readme, folder = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
for name in sorted(os.listdir(folder)):
    begin = f"<!-- vexsim example {name}: scripts/vexsim_examples.sh writes it -->\n"
    end = f"<!-- end of vexsim example {name} -->\n"
    if begin not in text:
        sys.exit(f"README.md has no vexsim example {name}")
    head, rest = text.split(begin)
    _, tail = rest.split(end)
    body = "```\n" + open(os.path.join(folder, name), encoding="utf-8").read() + "```\n"
    text = head + begin + body + end + tail
open(readme, "w", encoding="utf-8").write(text)
PY
echo "README.md's vexsim examples written"
