#!/usr/bin/env bash
# How the real window answers while commands run (frame gaps, a small read's answer time), under
# a private X server, driven like the bridge benchmarks:   bench/responsive/run.sh <build-dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
NORVI_PAGE_BENCH="$here/bench.mjs" exec "$here/../bridge/run.sh" "$@"
