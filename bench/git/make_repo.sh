#!/usr/bin/env bash
# Builds the benchmark repositories under $1 (kept between runs):
#   big/, mid/, small/  100,000, 5,000 and 1,000 tracked files in folders of 100; 5 % of them
#                       modified, as many untracked
#   history/            10,000 commits, each changing two files
#   history1m/          1,000,000 commits (every third second; a merge every 1,000 commits)
#   history1m-graph/    the same objects (hard links) with a commit-graph file
#   history-real/       10,500 commits that look real (make_history.py): 5 to 50 files of 200 to
#                       5,000 lines each in 3,600 folders, renames, binaries, merges, a committer
#                       clock now and then hours behind
#   history-real-graph/ the same objects (hard links) with a commit-graph file
# NORVI_BENCH_ONLY=<name> builds only that repository (and what it is copied from).
# HOME points into the folder, so the user's own git configuration is never read.
set -euo pipefail
out=$1
mkdir -p "$out"
export HOME=$out GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
git config --global user.name Bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main

# A work tree of $2 folders of 100 files each: every 20th file modified, five untracked files in
# every folder (5 % modified, 5 % untracked).
make_tree() {
  local name=$1 folders=$2
  [ -f "$out/$name.ready" ] && return
  rm -rf "${out:?}/$name"
  mkdir -p "$out/$name"
  (
    cd "$out/$name"
    git init -q
    # One fast-import stream creates the whole commit; checkout then writes files and index.
    awk -v folders="$folders" 'BEGIN {
      print "commit refs/heads/main"
      print "committer Bench <bench@example.com> 1700000000 +0000"
      print "data 5"; print "base"
      for (d = 0; d < folders; d++) for (f = 0; f < 100; f++) {
        s = sprintf("line one of %d/%d\nline two\nline three\nline four\n", d, f)
        printf "M 100644 inline d%03d/f%03d.txt\ndata %d\n%s\n", d, f, length(s), s
      }
    }' | git fast-import --quiet
    git checkout -q -f main
    # Age the files and the index so that no entry is racily clean; git and the library then
    # both trust the recorded file times.
    find . -path ./.git -prune -o -type f -exec touch -d '2 hours ago' {} +
    git update-index -q --really-refresh
    for d in $(seq -f %03g 0 $((folders - 1))); do
      for f in 000 020 040 060 080; do printf 'changed\n' >> "d$d/f$f.txt"; done
      for f in 0 1 2 3 4; do printf 'new\n' > "d$d/untracked$f.txt"; done
    done
    git status --porcelain > /dev/null
  )
  touch "$out/$name.ready"
}
here=$(cd "$(dirname "$0")" && pwd)
only=${NORVI_BENCH_ONLY:-}
want() { [ -z "$only" ] || [ "$only" = "$1" ] || [ "$only-graph" = "$1" ] || [ "$only" = "${1%-graph}" ]; }

want big && make_tree big 1000    # 100,000 tracked files
want mid && make_tree mid 50      # 5,000
want small && make_tree small 10  # 1,000

if want history && [ ! -f "$out/history.ready" ]; then
  rm -rf "$out/history"
  mkdir -p "$out/history"
  cd "$out/history"
  git init -q
  awk 'BEGIN {
    for (i = 0; i < 10000; i++) {
      print "commit refs/heads/main"
      printf "committer Bench <bench@example.com> %d +0000\n", 1700000000 + i
      m = sprintf("change %d\n", i)
      printf "data %d\n%s", length(m), m
      s = sprintf("value %d\nsecond line\n", i)
      printf "M 100644 inline dir%02d/file%03d.txt\ndata %d\n%s\n", i % 50, i % 200, length(s), s
      t = sprintf("counter %d\n", i)
      printf "M 100644 inline counter.txt\ndata %d\n%s\n", length(t), t
    }
  }' | git fast-import --quiet
  git checkout -q -f main
  touch "$out/$(basename "$PWD").ready"
fi

if want history1m && [ ! -f "$out/history1m.ready" ]; then
  rm -rf "$out/history1m"
  mkdir -p "$out/history1m"
  cd "$out/history1m"
  git init -q
  awk 'BEGIN {
    for (i = 0; i < 1000000; i++) {
      print "commit refs/heads/main"
      printf "mark :%d\n", i + 1
      printf "committer Bench <bench@example.com> %d +0000\n", 1600000000 + int(i / 3)
      m = sprintf("change %d\n", i)
      printf "data %d\n%s", length(m), m
      if (i % 1000 == 999) printf "merge :%d\n", i - 500
      s = sprintf("value %d\n", i)
      printf "M 100644 inline dir%02d/file%03d.txt\ndata %d\n%s\n", i % 50, i % 500, length(s), s
    }
  }' | git fast-import --quiet
  git checkout -q -f main
  touch "$out/history1m.ready"
fi

if want history1m-graph && [ ! -f "$out/history1m-graph.ready" ]; then
  rm -rf "$out/history1m-graph"
  cp -al "$out/history1m" "$out/history1m-graph"
  # Files git rewrites in place must not be shared with the copy.
  for f in index config HEAD; do cp --remove-destination "$out/history1m/.git/$f" "$out/history1m-graph/.git/$f"; done
  git -C "$out/history1m-graph" commit-graph write --reachable
  touch "$out/history1m-graph.ready"
fi

if want history-real && [ ! -f "$out/history-real.ready" ]; then
  rm -rf "$out/history-real"
  mkdir -p "$out/history-real"
  cd "$out/history-real"
  git init -q
  python3 "$here/make_history.py" 10500 1 | git fast-import --quiet
  git checkout -q -f main
  touch "$out/history-real.ready"
fi

if want history-real-graph && [ ! -f "$out/history-real-graph.ready" ]; then
  rm -rf "$out/history-real-graph"
  cp -al "$out/history-real" "$out/history-real-graph"
  for f in index config HEAD; do cp --remove-destination "$out/history-real/.git/$f" "$out/history-real-graph/.git/$f"; done
  git -C "$out/history-real-graph" commit-graph write --reachable
  touch "$out/history-real-graph.ready"
fi
