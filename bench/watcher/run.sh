#!/usr/bin/env bash
# Watcher latency (target 300-330 ms) and set-up time on 10,000 folders beside a
# 50,000-folder node_modules that must not be watched.
set -euo pipefail
"$1/bench/bench_watcher"
