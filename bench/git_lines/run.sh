#!/usr/bin/env bash
# Line-range staging and discarding: one stage on a 50,000-line file with 1,000 changes and one
# discard on a 10 MB file, each with the git program's comparable job and the ratio.
set -euo pipefail
build=${1:?build folder}
"$build/bench/bench_git_lines" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
runs = {b["name"].split("/")[0]: b["real_time"] for b in json.load(sys.stdin)["benchmarks"]}
pairs = [("BM_StageOneHunkOf1000", "BM_GitDiffAndApplyCached", "stage one hunk of 1,000 (50,000 lines)"),
         ("BM_DiscardOneLineOf10MB", "BM_GitCheckoutFile", "discard one line of a 10 MB file")]
for ours, ref, label in pairs:
    print(f"{label}: {runs[ours]:.1f} ms; git {runs[ref]:.1f} ms; ratio {runs[ours] / runs[ref]:.2f}x")
'
