#!/usr/bin/env bash
# Stage All of 5,000 changed files as the review panel does it (git_stage_paths in batches of
# 500, one runner process for the whole run) against `git add` of the same paths in the same
# run:   bench/stage/run.sh <build-dir>
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
files=${STAGE_FILES:-5000}
batch=500
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work GIT_CONFIG_NOSYSTEM=1
repo=$work/repo
mkdir -p "$repo"
cd "$repo"
git init -q -b main
git config user.name Bench && git config user.email bench@example.com
for d in $(seq 0 49); do
  mkdir -p "d$d"
  for f in $(seq 0 $((files / 50 - 1))); do printf 'file %s %s\nsecond line\n' "$d" "$f" > "d$d/f$f.txt"; done
done
git add -A && git commit -q -m base
# Half the files modified, a quarter new, a quarter deleted.
git ls-files | awk 'NR % 4 == 0' | xargs rm
for p in $(git ls-files | awk 'NR % 4 == 1 || NR % 4 == 2'); do [ -f "$p" ] && printf 'changed\n' >> "$p"; done
for i in $(seq 1 $((files / 4))); do printf 'new %s\n' "$i" > "d$((i % 50))/new$i.txt"; done
git status --porcelain=v1 --untracked-files=all | cut -c4- > "$work/paths"
count=$(wc -l < "$work/paths")
cp .git/index "$work/index.before"

# The requests the page sends, one line each.
python3 - "$work/paths" "$repo" "$batch" > "$work/requests" <<'PY'
import json, sys
paths = open(sys.argv[1]).read().split('\n')[:-1]
root, batch = sys.argv[2], int(sys.argv[3])
for i in range(0, len(paths), batch):
    print(json.dumps({"cmd": "git_stage_paths", "args": {"root": root, "paths": paths[i:i + batch]}}))
PY

ms() { echo $(( $(date +%s%N) / 1000000 )); }
best_norvi=999999 best_git=999999
for run in 1 2 3; do
  cp "$work/index.before" .git/index
  t0=$(ms); "$build/norvi-cmd" < "$work/requests" > "$work/replies"; t1=$(ms)
  grep -q '"reply":\[\]' "$work/replies" || { echo "a batch reported failures:"; head -c 400 "$work/replies"; exit 1; }
  norvi=$((t1 - t0)); [ $norvi -lt $best_norvi ] && best_norvi=$norvi
  staged=$(git diff --cached --name-only --no-renames | wc -l)
  cp "$work/index.before" .git/index
  t0=$(ms); xargs -d '\n' git add -A -- < "$work/paths"; t1=$(ms)
  ref=$((t1 - t0)); [ $ref -lt $best_git ] && best_git=$ref
  [ "$(git diff --cached --name-only --no-renames | wc -l)" = "$staged" ] || { echo "staged sets differ"; exit 1; }
done
awk -v a="$best_norvi" -v b="$best_git" -v n="$count" \
  'BEGIN { printf "Stage All of %d changed files (git_stage_paths, batches of 500) vs git add of the same paths: %d ms vs %d ms  ratio %.2fx  (target <= 5000 ms)\n", n, a, b, a / b }'
