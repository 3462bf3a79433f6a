// Status, diff summary and history against the git program on the repositories built by
// make_repo.sh (folder given in NORVI_BENCH_REPOS). Every figure is wall time; run.sh prints
// each command's ratio to its git counterpart.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gitcmd/diff.h"
#include "gitcmd/history.h"
#include "gitcmd/log.h"
#include "gitcmd/status.h"
#include "lib/startup.h"
#include "../support/spawn.h"

namespace {

std::string repos() {
  const char* dir = std::getenv("NORVI_BENCH_REPOS");
  return dir ? dir : "";
}

// Runs git with `args` in `cwd`, output discarded; HOME is the repositories folder.
void run_git(const std::string& cwd, std::vector<std::string> args) {
  std::vector<std::string> argv{"git", "-C", cwd};
  argv.insert(argv.end(), args.begin(), args.end());
  bench_support::run_quiet(std::move(argv));
}

void check(bool ok, benchmark::State& state, const std::string& what) {
  if (!ok) state.SkipWithError(what.c_str());
}

// Status repositories by tracked files: 1,000, 5,000 and 100,000, each with 5 % modified and as
// many untracked.
struct Tree {
  const char* name;
  size_t files;
};
constexpr Tree kTrees[] = {{"/small", 1000}, {"/mid", 5000}, {"/big", 100000}};
std::string tree(int64_t which) { return repos() + kTrees[which].name; }
size_t changed(int64_t which) { return kTrees[which].files / 20; }

void BM_status_norvi(benchmark::State& state) {
  for (auto _ : state) {
    auto s = gitcmd::git_status(tree(state.range(0)));
    check(s.ok() && s->files.size() == 2 * changed(state.range(0)), state,
          s.ok() ? "unexpected entry count" : s.error());
  }
}
void BM_status_library(benchmark::State& state) {
  for (auto _ : state) {
    auto s = gitcmd::library_status(tree(state.range(0)));
    check(s.ok() && s->files.size() == 2 * changed(state.range(0)), state,
          s.ok() ? "unexpected entry count" : s.error());
  }
}
void BM_status_git(benchmark::State& state) {
  for (auto _ : state) run_git(tree(state.range(0)), {"status", "--porcelain"});
}

void BM_diff_summary_norvi(benchmark::State& state) {
  for (auto _ : state) {
    auto s = gitcmd::git_diff_summary(tree(state.range(0)));
    check(s.ok() && s->unstaged.size() == changed(state.range(0)), state,
          s.ok() ? "unexpected entry count" : s.error());
  }
}
void BM_diff_summary_git(benchmark::State& state) {
  for (auto _ : state) {
    run_git(tree(state.range(0)), {"diff", "--numstat"});
    run_git(tree(state.range(0)), {"diff", "--cached", "--numstat"});
  }
}

// History repositories: 0 the 10,000-commit one, 1 the 1,000,000-commit one without a
// commit-graph, 2 the same with one, 3 the 10,500 commits that look real with a commit-graph, 4
// the same without one.
std::string history(int64_t which) {
  static const char* names[] = {"/history", "/history1m", "/history1m-graph", "/history-real-graph", "/history-real"};
  return repos() + names[which];
}

// A page as the front end asks for it: the order is kept from an earlier call (it is made once
// before timing starts).
void BM_log_norvi(benchmark::State& state) {
  auto first = gitcmd::git_log(history(state.range(0)), 0, 50);
  check(first.ok(), state, first.ok() ? "" : first.error());
  for (auto _ : state) {
    auto log = gitcmd::git_log(history(state.range(0)), state.range(1), 50);
    check(log.ok() && log->size() == 50, state, log.ok() ? "unexpected page size" : log.error());
  }
}
// The first call on a repository: the whole history is walked and ordered.
void BM_log_norvi_cold(benchmark::State& state) {
  for (auto _ : state) {
    gitcmd::forget_history_orders();
    auto log = gitcmd::git_log(history(state.range(0)), state.range(1), 50);
    check(log.ok() && log->size() == 50, state, log.ok() ? "unexpected page size" : log.error());
  }
}
// A new HEAD in a repository already walked (after a commit, say): its pack files are not
// read again.
void BM_log_norvi_new_head(benchmark::State& state) {
  gitcmd::forget_history_orders();
  auto first = gitcmd::git_log(history(state.range(0)), 0, 50);
  check(first.ok(), state, first.ok() ? "" : first.error());
  for (auto _ : state) {
    gitcmd::forget_history_orders(false);
    auto log = gitcmd::git_log(history(state.range(0)), state.range(1), 50);
    check(log.ok() && log->size() == 50, state, log.ok() ? "unexpected page size" : log.error());
  }
}
void BM_log_git(benchmark::State& state) {
  for (auto _ : state)
    run_git(history(state.range(0)), {"log", "--numstat", "--skip=" + std::to_string(state.range(1)), "-n", "50"});
}
// Reaching the 10,000th commit as the list reads ahead: a first page of 50, then pages of 200 (the
// most one call answers), from a repository not walked before.
void BM_log_norvi_reach(benchmark::State& state) {
  for (auto _ : state) {
    gitcmd::forget_history_orders();
    uint64_t offset = 0;
    for (uint64_t limit = 50; offset < 10000; limit = 200) {
      auto log = gitcmd::git_log(history(state.range(0)), offset, limit);
      if (!log.ok() || log->size() != limit) {
        check(false, state, log.ok() ? "unexpected page size" : log.error());
        break;
      }
      offset += limit;
    }
  }
}
void BM_log_git_reach(benchmark::State& state) {
  for (auto _ : state) run_git(history(state.range(0)), {"log", "--numstat", "-n", "10000"});
}
void BM_rev_list_git(benchmark::State& state) {
  for (auto _ : state) run_git(history(state.range(0)), {"rev-list", "HEAD"});
}

// The real-looking history's middle and last page (it holds 10,500 commits).
constexpr int64_t kRealHalf = 5250, kRealEnd = 10450;

}  // namespace

BENCHMARK(BM_status_norvi)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_status_library)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_status_git)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_diff_summary_norvi)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_diff_summary_git)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
#define LOG_PAGES                                                                                        \
  Args({0, 0})->Args({0, 9950})->Args({1, 0})->Args({1, 500000})->Args({1, 999950})->Args({2, 0})->Args( \
      {2, 500000})->Args({2, 999950})->Args({3, 0})->Args({3, kRealHalf})->Args({3, kRealEnd})->Args({4, 0})
BENCHMARK(BM_log_norvi)->LOG_PAGES->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_log_git)->LOG_PAGES->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_log_norvi_cold)->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({4, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_log_norvi_new_head)->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_log_norvi_reach)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_log_git_reach)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rev_list_git)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  norvi::init_process();
  // The fast forms are only worth timing when they give the library's answer.
  for (int64_t t = 0; t < 3; ++t) {
    if (!std::filesystem::exists(tree(t))) continue;  // not built (NORVI_BENCH_ONLY)
    auto scanned = gitcmd::git_status(tree(t));
    auto library = gitcmd::library_status(tree(t));
    if (!scanned || !library || scanned->to_json() != library->to_json()) {
      std::fprintf(stderr, "git_status differs from the library's status list in %s\n", tree(t).c_str());
      return 1;
    }
    auto summary = gitcmd::git_diff_summary(tree(t));
    auto library_summary = gitcmd::library_diff_summary(tree(t));
    if (!summary || !library_summary || summary->to_json() != library_summary->to_json()) {
      std::fprintf(stderr, "git_diff_summary differs from the library's diffs in %s\n", tree(t).c_str());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
