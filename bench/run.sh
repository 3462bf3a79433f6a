#!/usr/bin/env bash
# Runs every benchmark: each bench/<area>/run.sh gets the build folder and prints its figures.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")"
mkdir -p out
for script in */run.sh; do
  [ -x "$script" ] || continue
  echo "== ${script%/run.sh}"
  "$script" "$build" | tee "out/${script%/run.sh}.txt"
done
