#!/usr/bin/env bash
# Git benchmarks: builds the repositories once (under the build folder), runs bench_git and
# prints each command's time and its ratio to the git program in the same run.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
repos=$build/bench-git-repos
"$here/make_repo.sh" "$repos"
export NORVI_BENCH_REPOS=$repos HOME=$repos GIT_CONFIG_NOSYSTEM=1
"$build/bench/bench_git" --benchmark_format=csv --benchmark_min_time=1 2>/dev/null |
  awk -F, '
    /^"BM_/ { gsub(/"/, "", $1); split($1, p, "/"); n = p[1]; arg = (p[2] ~ /^[0-9]+$/) ? "/" p[2] : "";
              t[n arg] = $3; order[++k] = n arg }
    END {
      pairs["BM_status_norvi"] = "BM_status_git"; label["BM_status_norvi"] = "git_status vs git status --porcelain (target <= 1.2x)"
      pairs["BM_status_library"] = "BM_status_git"; label["BM_status_library"] = "(the library status list alone, for comparison)"
      pairs["BM_diff_summary_norvi"] = "BM_diff_summary_git"; label["BM_diff_summary_norvi"] = "git_diff_summary vs git diff --numstat + --cached --numstat (target <= 1.5x)"
      pairs["BM_log_norvi/0"] = "BM_log_git/0"; label["BM_log_norvi/0"] = "git_log offset 0 limit 50 vs git log --numstat -n 50 (target <= 2x)"
      pairs["BM_log_norvi/9950"] = "BM_log_git/9950"; label["BM_log_norvi/9950"] = "git_log offset 9950 limit 50 vs git log --numstat --skip=9950 -n 50 (target <= 2x)"
      for (i = 1; i <= k; i++) { n = order[i]; if (!(n in pairs)) continue; g = pairs[n];
        printf "%-90s %9.1f ms vs %9.1f ms  ratio %.2fx\n", label[n], t[n], t[g], t[n] / t[g] }
    }'
