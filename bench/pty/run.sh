#!/usr/bin/env bash
# Terminal output throughput (target >= 90 MB/s, flat memory) and time to the exit event for
# `cat` of a 5 MB binary (target < 1 s).
set -euo pipefail
"$1/bench/bench_pty"
