#!/usr/bin/env python3
# A history whose commits look real, as one git fast-import stream on stdout:
#   make_history.py COMMITS SEED | git fast-import --quiet
# Thousands of folders; every commit touches 5 to 50 files (most touch few) of 200 to 5,000
# lines (most are short), changing a few hunks of each; now and then files are added, deleted,
# renamed (sometimes with an edit) or are binary; a side branch is merged every 50 commits; and
# the committer's clock runs two to five hours behind now and then.
import random
import sys

commits = int(sys.argv[1])
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
out = sys.stdout.buffer
WORDS = ["return", "value", "if", "for", "index", "count", "result", "node", "item", "self", "data",
         "error", "const", "auto", "size", "name", "path", "list", "next", "state"]
line_cache = {}


def line(n):
    s = line_cache.get(n)
    if s is None:
        r = n * 2654435761 % 4294967296
        s = ("  " * (r % 4) + WORDS[r % 20] + " = " + WORDS[(r >> 5) % 20] + str(n % 10000) + ";\n").encode()
        if len(line_cache) < 1 << 20:
            line_cache[n] = s
    return s


next_line = [1]


def fresh(count):
    start = next_line[0]
    next_line[0] += count
    return list(range(start, start + count))


def size_of_new_file():
    return int(200 * 25 ** (rng.random() ** 6))  # 200 to 5,000 lines, most near 200


def folder():
    return "p%02d/m%02d" % (rng.randrange(60), rng.randrange(60))  # 3,600 folders


files = {}  # path -> list of line numbers, or bytes for a binary file
mark = [0]


def emit_blob(body):
    mark[0] += 1
    out.write(b"blob\nmark :%d\ndata %d\n" % (mark[0], len(body)))
    out.write(body)
    out.write(b"\n")
    return mark[0]


def body_of(content):
    return content if isinstance(content, bytes) else b"".join(line(n) for n in content)


def edit(lines):
    lines = list(lines)
    for _ in range(1 + rng.randrange(4)):  # a few hunks
        at = rng.randrange(len(lines) + 1)
        cut = rng.randrange(6) if rng.random() < 0.7 else 0
        add = rng.randrange(1, 12)
        lines[at:at + cut] = fresh(add)
    return lines


def binary():
    return bytes([0]) + rng.randbytes(rng.randrange(2000, 40000))


time = 1_500_000_000
behind = 0


def commit(ref, changes, parents, message):
    """changes: list of (path, content or None for a deletion)."""
    global time, behind
    marks = []
    for path, content in changes:
        marks.append(None if content is None else emit_blob(body_of(content)))
    time += rng.randrange(60, 4000)
    committer = time
    if rng.random() < 0.002:
        committer -= rng.randrange(2 * 3600, 5 * 3600)
    mark[0] += 1
    m = mark[0]
    msg = message.encode()
    out.write(b"commit %s\nmark :%d\n" % (ref.encode(), m))
    out.write(b"author Dev %d <dev%d@example.com> %d +0000\n" % (m % 17, m % 17, time))
    out.write(b"committer Dev %d <dev%d@example.com> %d +0000\n" % (m % 17, m % 17, committer))
    out.write(b"data %d\n%s\n" % (len(msg), msg))
    for i, p in enumerate(parents):
        out.write(b"%s :%d\n" % (b"from" if i == 0 else b"merge", p))
    for (path, content), bm in zip(changes, marks):
        if content is None:
            out.write(b"D %s\n" % path.encode())
        else:
            out.write(b"M 100644 :%d %s\n" % (bm, path.encode()))
    out.write(b"\n")
    return m


# The first commit: 6,000 files across the folders.
changes = []
for i in range(6000):
    path = "%s/f%d.c" % (folder(), i)
    files[path] = fresh(size_of_new_file())
    changes.append((path, files[path]))
head = commit("refs/heads/main", changes, [], "Initial import")
made = 1
serial = 6000
while made < commits:
    side = made % 50 == 25 and made + 6 < commits
    if side:
        # A side branch of three commits on files of their own, merged after two more on main.
        side_paths = rng.sample(sorted(p for p in files if not isinstance(files[p], bytes)), 6)
        tip = head
        for k in range(3):
            ch = []
            for p in side_paths[2 * k:2 * k + 2]:
                files[p] = edit(files[p])
                ch.append((p, files[p]))
            tip = commit("refs/heads/side", ch, [tip], "Side work %d" % k)
        side_changes = [(p, files[p]) for p in side_paths]
        for k in range(2):
            ch = []
            for p in rng.sample(sorted(set(files) - set(side_paths)), 5):
                if not isinstance(files[p], bytes):
                    files[p] = edit(files[p])
                    ch.append((p, files[p]))
            head = commit("refs/heads/main", ch, [head], "Main work %d" % k)
        head = commit("refs/heads/main", side_changes, [head, tip], "Merge branch 'side'")
        made += 6
        continue
    touched = int(5 * 10 ** (rng.random() ** 4))  # 5 to 50, most near 5
    paths = rng.sample(sorted(files), min(touched, len(files))) if rng.random() < 0.5 else None
    if paths is None:
        # Mostly files of one or two neighbouring folders, as real commits are.
        base = rng.choice(list(files)).rsplit("/", 1)[0].rsplit("/", 1)[0]
        near = [p for p in files if p.startswith(base)]
        paths = rng.sample(near, min(touched, len(near)))
    ch = []
    for p in paths:
        r = rng.random()
        if isinstance(files[p], bytes) or r < 0.02:
            files[p] = binary()
        elif r < 0.05:
            del files[p]
            ch.append((p, None))
            continue
        elif r < 0.08:
            # A rename, sometimes with an edit.
            serial += 1
            to = "%s/f%d.c" % (folder(), serial)
            content = files.pop(p)
            files[to] = edit(content) if rng.random() < 0.5 else content
            ch.append((p, None))
            ch.append((to, files[to]))
            continue
        else:
            files[p] = edit(files[p])
        ch.append((p, files[p]))
    for _ in range(rng.randrange(3)):
        serial += 1
        p = "%s/f%d.c" % (folder(), serial)
        files[p] = fresh(size_of_new_file())
        ch.append((p, files[p]))
    head = commit("refs/heads/main", ch, [head], "Change %d: adjust %s" % (made, paths[0] if paths else "files"))
    made += 1
out.write(b"reset refs/heads/side\nfrom 0000000000000000000000000000000000000000\n\n")
