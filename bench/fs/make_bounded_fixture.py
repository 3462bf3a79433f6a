#!/usr/bin/env python3
"""A workspace for the bounded read and search figures: one minified line of 256 KiB (the
largest file search reads) and a sparse 1 GiB log whose first lines are text; beside it, three
workspaces of one 256 KiB line each with 1,000 hits of "needle" at its start, middle or end."""
import os
import sys

root = sys.argv[1]
os.makedirs(root, exist_ok=True)
line = ("var e=function(t){return t.map(function(e){return e+1})};" * 5000).encode()[:262144]
with open(os.path.join(root, "min.js"), "wb") as f:
    f.write(line)
big = os.path.join(root, "big.log")
if not os.path.exists(big) or os.path.getsize(big) != 1 << 30:
    with open(big, "wb") as f:
        f.write(b"first line of the log\nsecond line\n")
        f.truncate(1 << 30)

for place in ("start", "middle", "end"):
    hits = b"needle " * 1000
    filler = 262144 - len(hits)
    before = {"start": 0, "middle": filler // 2, "end": filler}[place]
    text = b"x" * before + hits + b"x" * (filler - before)
    folder = os.path.join(root + "-" + place)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "one.js"), "wb") as f:
        f.write(text)
