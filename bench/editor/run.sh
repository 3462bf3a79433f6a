#!/usr/bin/env bash
# Code-editor figures of the real application under a private X server, driven like the bridge
# benchmarks (an automation build):   bench/editor/run.sh <build-dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
NORVI_PAGE_BENCH="$here/bench.mjs" exec "$here/../bridge/run.sh" "$@"
