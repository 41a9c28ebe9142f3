#!/usr/bin/env python3
"""with_renamed_import.py FILE OLD NEW COMMAND...: runs COMMAND with, as
its last argument, a copy of FILE whose import name OLD reads NEW (no
longer than OLD, the rest of its bytes zero)."""
import os
import subprocess
import sys
import tempfile

path, old, new, command = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4:]
data = open(path, "rb").read()
at = data.find(old + b"\0")
if at < 0 or len(new) > len(old) or data.count(old + b"\0") != 1:
    sys.exit(f"{path}: no single import name {old.decode()} to rename")
data = data[:at] + new.ljust(len(old), b"\0") + data[at + len(old):]
with tempfile.TemporaryDirectory() as folder:
    copy = os.path.join(folder, os.path.basename(path))
    open(copy, "wb").write(data)
    sys.exit(subprocess.run(command + [copy]).returncode)
