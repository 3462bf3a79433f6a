#!/usr/bin/env bash
# Workspace file benchmarks: builds the fixture once (under the build folder), then prints
# list_files and search_files against single-threaded ripgrep, with ratios from the same run,
# and list_files again with the ignored node_modules moved away (it must not change the time).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$build/bench-fs-fixture
"$here/make_fixture.py" "$root"
export NORVI_BENCH_FS_ROOT=$root HOME=$build/bench-fs-home
mkdir -p "$HOME"
report() {
  awk -F, '
    /^"BM_/ { gsub(/"/, "", $1); t[$1] = $3 }
    END {
      if ("BM_list_norvi" in t)
        printf "%-62s %8.1f ms vs %8.1f ms  ratio %.2fx\n", "list_files vs rg -j1 --files (target <= 1.2x)" extra, t["BM_list_norvi"], t["BM_list_rg"], t["BM_list_norvi"] / t["BM_list_rg"]
      split("literal case-insensitive regex", names, " ")
      for (i = 0; i <= 2; i++) { a = "BM_search_norvi/" i; b = "BM_search_rg/" i
        if (a in t) printf "%-62s %8.1f ms vs %8.1f ms  ratio %.2fx\n", "search_files " names[i + 1] " vs rg -j1 (target <= 1.0x)", t[a], t[b], t[a] / t[b] }
    }' extra="$1"
}
"$build/bench/bench_fs" --benchmark_filter='BM_(list|search)' --benchmark_format=csv --benchmark_min_time=1 2>/dev/null |
  report ""

# Bounded by what is returned: one 256 KiB minified line searched for "e" (the whole command
# through the headless runner, with its peak memory), and the first line of a sparse 1 GiB file.
bounded=$build/bench-fs-bounded
"$here/make_bounded_fixture.py" "$bounded"
NORVI_BENCH_BOUNDED_ROOT=$bounded NORVI_BENCH_CMD=$build/norvi-cmd \
  "$build/bench/bench_fs" --benchmark_filter='BM_bounded' --benchmark_format=csv --benchmark_min_time=0.5 2>/dev/null |
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /peak_MiB/) p = i }
    /^"BM_/ { gsub(/"/, "", $1); t[$1] = $3; m[$1] = p ? $p : 0 }
    END {
      printf "%-62s %8.1f ms vs %8.1f ms  peak %.1f MiB vs %.1f MiB\n", "search_files \"e\", 256 KiB line, vs rg -j1 (target <= 1 s, <= 100 MiB)", t["BM_bounded_search_norvi"], t["BM_bounded_search_rg"], m["BM_bounded_search_norvi"], m["BM_bounded_search_rg"]
      printf "%-62s %8.3f ms vs %8.3f ms\n", "read_file_range 1-1 of 1 GiB vs head -n 1 (target <= 10 ms)", t["BM_bounded_range_norvi"], t["BM_bounded_range_head"]
    }'
# 1,000 hits of "needle" at the start, middle or end of one 256 KiB line: the whole command and
# its reply's size.
NORVI_BENCH_BOUNDED_ROOT=$bounded NORVI_BENCH_CMD=$build/norvi-cmd \
  "$build/bench/bench_fs" --benchmark_filter='BM_window' --benchmark_format=csv --benchmark_min_time=0.5 2>/dev/null |
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /reply_KiB/) p = i }
    /^"BM_/ { gsub(/"/, "", $1); t[$1] = $3; r[$1] = p ? $p : 0 }
    END {
      split("start middle end", names, " ")
      for (i = 0; i <= 2; i++) { a = "BM_window_search_norvi/" i; b = "BM_window_search_rg/" i
        printf "%-62s %8.1f ms vs %8.1f ms  reply %.0f KiB\n", "search_files 1,000 hits at the " names[i + 1] " of a 256 KiB line vs rg -j1 (target <= 100 ms, <= 1 MB)", t[a], t[b], r[a] }
    }'

parked=$build/bench-fs-parked-node_modules
mv "$root/node_modules" "$parked"
trap 'mv "$parked" "$root/node_modules"' EXIT
"$build/bench/bench_fs" --benchmark_filter='BM_list' --benchmark_format=csv --benchmark_min_time=1 2>/dev/null |
  report " [node_modules moved away]"
