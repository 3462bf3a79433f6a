#!/usr/bin/env bash
# Builds the benchmark repositories under $1 (kept between runs):
#   big/     100,000 tracked files in 1,000 folders; 5,000 of them modified, 5,000 untracked
#   history/ 10,000 commits, each changing two files
# HOME points into the folder, so the user's own git configuration is never read.
set -euo pipefail
out=$1
mkdir -p "$out"
export HOME=$out GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
git config --global user.name Bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main

if [ ! -f "$out/big.ready" ]; then
  rm -rf "$out/big"
  mkdir -p "$out/big"
  cd "$out/big"
  git init -q
  # One fast-import stream creates the whole commit; checkout then writes files and index.
  awk 'BEGIN {
    print "commit refs/heads/main"
    print "committer Bench <bench@example.com> 1700000000 +0000"
    print "data 5"; print "base"
    for (d = 0; d < 1000; d++) for (f = 0; f < 100; f++) {
      s = sprintf("line one of %d/%d\nline two\nline three\nline four\n", d, f)
      printf "M 100644 inline d%03d/f%03d.txt\ndata %d\n%s\n", d, f, length(s), s
    }
  }' | git fast-import --quiet
  git checkout -q -f main
  # Age the files and the index so that no entry is racily clean; git and the library then
  # both trust the recorded file times.
  find . -path ./.git -prune -o -type f -exec touch -d '2 hours ago' {} +
  git update-index -q --really-refresh
  # 5,000 modified (every 20th file), 5,000 untracked.
  for d in $(seq -f %03g 0 999); do
    for f in 000 020 040 060 080; do printf 'changed\n' >> "d$d/f$f.txt"; done
    for f in 0 1 2 3 4; do printf 'new\n' > "d$d/untracked$f.txt"; done
  done
  git status --porcelain > /dev/null
  touch "$out/$(basename "$PWD").ready"
fi

if [ ! -f "$out/history.ready" ]; then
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
