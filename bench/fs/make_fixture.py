#!/usr/bin/env python3
"""Builds the workspace benchmark fixture once: 20,000 files in nested folders with ignore
files at several levels (some of those files ignored), plus an ignored node_modules folder of
100,000 files. A stamp file marks a finished fixture."""
import os
import random
import subprocess
import sys

root = sys.argv[1]
stamp = os.path.join(root, ".fixture-done")
if os.path.exists(stamp):
    sys.exit(0)
os.makedirs(root, exist_ok=True)
rng = random.Random(7)
words = ("alpha beta gamma delta value result config parser buffer handler request response "
         "stream token index module render update commit branch").split()


def text(i):
    lines = []
    for n in range(rng.randint(20, 60)):
        lines.append(" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))))
    # Rare markers, so every query stays far below the 500-hit cap.
    if i % 97 == 0:
        lines.insert(rng.randint(0, len(lines)), "let needle_marker = compute(%d);" % i)
    if i % 101 == 0:
        lines.insert(rng.randint(0, len(lines)), "The ZeBrA crossing number %d" % i)
    if i % 89 == 0:
        lines.insert(rng.randint(0, len(lines)), "fn_handler_%03d();" % (i % 1000))
    return "\n".join(lines) + "\n"


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(content)


write(os.path.join(root, ".gitignore"), "node_modules/\n*.log\nbuild/\n")
count = 0
for top in range(20):
    top_dir = os.path.join(root, "pkg%02d" % top)
    write(os.path.join(top_dir, ".gitignore"), "*.tmp\ngen/\n!keep.tmp\n")
    for sub in range(10):
        sub_dir = os.path.join(top_dir, "mod%d" % sub)
        if sub % 3 == 0:
            write(os.path.join(sub_dir, ".gitignore"), "/scratch*\n*.bak\n")
        for k in range(100):
            name = "file%03d%s" % (k, rng.choice([".ts", ".rs", ".py", ".c", ".md"]))
            if k % 10 == 9:
                name = rng.choice(["trace%d.log" % k, "cache%d.tmp" % k, "gen/out%d.js" % k, "build/o%d.o" % k])
            write(os.path.join(sub_dir, name), text(count))
            count += 1
nm = os.path.join(root, "node_modules")
for d in range(1000):
    pkg = os.path.join(nm, "package%04d" % d)
    os.makedirs(pkg)
    for k in range(100):
        with open(os.path.join(pkg, "index%d.js" % k), "w") as f:
            f.write("module.exports = needle_marker;\n")
subprocess.run(["git", "init", "-q", root], check=True)
with open(stamp, "w") as f:
    f.write("%d\n" % count)
