#!/usr/bin/env bash
# The Markdown renderer on 1 MiB inputs, hostile and ordinary, against the floor of the same run:
# escaping the text and joining its lines with line breaks (what any renderer must at least do).
#   bench/markdown/run.sh [build-dir]      (the build folder is not used)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ui="$here/../../ui"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$ui" && npx rolldown src/markdown/render.ts --format esm --file "$out/render.mjs" >/dev/null)
cp "$here/bench.mjs" "$out/"
node "$out/bench.mjs"
