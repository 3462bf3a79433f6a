#!/usr/bin/env bash
# Streaming figures of the assistant back end: the delay from the provider's write to the
# channel message (target: p99 at most 2 ms), throughput and memory of 10,000 tiny pieces,
# and the SSE parser's rate. No reference tool exists for these; the figures stand alone.
set -euo pipefail
build=${1:-build}
exec "$build/bench/bench_llm" --benchmark_counters_tabular=true
