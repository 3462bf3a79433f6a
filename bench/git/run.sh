#!/usr/bin/env bash
# Git benchmarks: builds the repositories once (under the build folder), runs bench_git and
# prints each command's time and its ratio to the git program in the same run.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
repos=$build/bench-git-repos
"$here/make_repo.sh" "$repos"
export NORVI_BENCH_REPOS=$repos HOME=$repos GIT_CONFIG_NOSYSTEM=1
# NORVI_BENCH_FILTER=<regex> times only the benchmarks it matches; the load is printed with the figures.
uptime
"$build/bench/bench_git" --benchmark_format=csv --benchmark_min_time=1 ${NORVI_BENCH_FILTER:+--benchmark_filter="$NORVI_BENCH_FILTER"} 2>/dev/null |
  awk -F, '
    /^"BM_/ { n = $1; gsub(/"/, "", n); sub(/\/real_time$/, "", n); t[n] = $3; order[++k] = n }
    function show(label, a, b, target) {
      if (!(a in t) || !(b in t)) return
      printf "%-96s %9.1f ms vs %9.1f ms  ratio %.2fx%s\n", label, t[a], t[b], t[a] / t[b], target
    }
    END {
      split("1,000 5,000 100,000", files, " ")
      for (i = 0; i < 3; i++) {
        show("git_status vs git status --porcelain, " files[i + 1] " files", "BM_status_norvi/" i, "BM_status_git/" i, " (target <= 1.2x)")
        show("  (the library status list alone)", "BM_status_library/" i, "BM_status_git/" i, "")
        show("git_diff_summary vs git diff --numstat + --cached --numstat, " files[i + 1] " files", "BM_diff_summary_norvi/" i, "BM_diff_summary_git/" i, " (target <= 1.5x)")
      }
      split("10,000 1,000,000 1,000,000 10,500-real-looking 10,500-real-looking", commits, " ")
      split("no-graph no-graph commit-graph commit-graph no-graph", graphs, " ")
      for (i = 1; i <= k; i++) {
        n = order[i]
        if (n ~ /^BM_log_norvi\//) {
          split(n, p, "/")
          show("git_log offset " p[3] " (order kept) vs git log --numstat -n 50 --skip=" p[3] ", " commits[p[2] + 1] " commits, " graphs[p[2] + 1], n, "BM_log_git/" p[2] "/" p[3], (p[2] == 3) ? " (target <= 1.5x)" : " (target <= 2x)")
        }
      }
      for (r = 0; r < 3; r++) {
        c = "BM_log_norvi_cold/" r "/0"
        show("git_log first call vs git rev-list HEAD, " commits[r + 1] " commits, " graphs[r + 1], c, "BM_rev_list_git/" r, (r == 1) ? " (target <= 1.0x)" : "")
        show("git_log first call vs git log --numstat -n 50, " commits[r + 1] " commits, " graphs[r + 1], c, "BM_log_git/" r "/0", (r == 2) ? " (target <= 2x)" : "")
      }
      a = "BM_log_norvi_cold/4/0"; b = "BM_rev_list_git/4"; c = "BM_log_git/4/0"
      if ((a in t) && (b in t) && (c in t))
        printf "%-96s %9.1f ms vs %9.1f ms  ratio %.2fx (target <= 1.2x)\n", "git_log first call vs git rev-list HEAD + git log --numstat -n 50, 10,500-real-looking commits, no-graph", t[a], t[b] + t[c], t[a] / (t[b] + t[c])
      show("reaching the 10,000th commit (50, then pages of 200; first walk included) vs git log --numstat -n 10000, 10,500-real-looking commits, commit-graph", "BM_log_norvi_reach/3", "BM_log_git_reach/3", " (target <= 1.5x)")
      show("git_log first call for a new HEAD (pack files read before) vs git rev-list HEAD, 1,000,000 commits, no-graph", "BM_log_norvi_new_head/1/0", "BM_rev_list_git/1", "")
    }'
