#!/bin/sh
# with_changed_byte.sh FILE OFFSET COMMAND...: runs COMMAND with a copy of
# FILE whose byte at OFFSET has every bit flipped as its last argument.
set -e
file=$1
offset=$2
shift 2
copy=$(mktemp)
trap 'rm -f "$copy"' EXIT
python3 -c 'import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[3])] ^= 0xFF
open(sys.argv[2], "wb").write(data)' "$file" "$copy" "$offset"
"$@" "$copy"
