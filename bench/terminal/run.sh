#!/usr/bin/env bash
# Terminal flow figures of the real application under a private X server, driven like the bridge
# benchmarks (an automation build):   bench/terminal/run.sh <build-dir>
# TERMINAL_FLOOD_SECONDS sets the length of the `yes` flood (60 by default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
NORVI_PAGE_BENCH="$here/bench.mjs" exec "$here/../bridge/run.sh" "$@"
