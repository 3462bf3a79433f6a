// Status, diff summary and history against the git program on the repositories built by
// make_repo.sh (folder given in NORVI_BENCH_REPOS). Every figure is wall time; run.sh prints
// each command's ratio to its git counterpart.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gitcmd/diff.h"
#include "gitcmd/log.h"
#include "gitcmd/status.h"
#include "lib/startup.h"

extern char** environ;

namespace {

std::string repos() {
  const char* dir = std::getenv("NORVI_BENCH_REPOS");
  return dir ? dir : "";
}

// Runs git with `args` in `cwd`, output discarded; HOME is the repositories folder.
void run_git(const std::string& cwd, std::vector<std::string> args) {
  std::vector<std::string> argv{"git", "-C", cwd};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, "git", &fa, nullptr, cargv.data(), environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

void check(bool ok, benchmark::State& state, const std::string& what) {
  if (!ok) state.SkipWithError(what.c_str());
}

void BM_status_norvi(benchmark::State& state) {
  for (auto _ : state) {
    auto s = gitcmd::git_status(repos() + "/big");
    check(s.ok() && s->files.size() == 10000, state, s.ok() ? "unexpected entry count" : s.error());
  }
}
void BM_status_library(benchmark::State& state) {
  for (auto _ : state) {
    auto s = gitcmd::library_status(repos() + "/big");
    check(s.ok() && s->files.size() == 10000, state, s.ok() ? "unexpected entry count" : s.error());
  }
}
void BM_status_git(benchmark::State& state) {
  for (auto _ : state) run_git(repos() + "/big", {"status", "--porcelain"});
}

void BM_diff_summary_norvi(benchmark::State& state) {
  for (auto _ : state) {
    auto s = gitcmd::git_diff_summary(repos() + "/big");
    check(s.ok() && s->unstaged.size() == 5000, state, s.ok() ? "unexpected entry count" : s.error());
  }
}
void BM_diff_summary_git(benchmark::State& state) {
  for (auto _ : state) {
    run_git(repos() + "/big", {"diff", "--numstat"});
    run_git(repos() + "/big", {"diff", "--cached", "--numstat"});
  }
}

void BM_log_norvi(benchmark::State& state) {
  for (auto _ : state) {
    auto log = gitcmd::git_log(repos() + "/history", state.range(0), 50);
    check(log.ok() && log->size() == 50, state, log.ok() ? "unexpected page size" : log.error());
  }
}
void BM_log_git(benchmark::State& state) {
  for (auto _ : state)
    run_git(repos() + "/history", {"log", "--numstat", "--skip=" + std::to_string(state.range(0)), "-n", "50"});
}

}  // namespace

BENCHMARK(BM_status_norvi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_status_library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_status_git)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_diff_summary_norvi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_diff_summary_git)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_log_norvi)->Arg(0)->Arg(9950)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_log_git)->Arg(0)->Arg(9950)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  norvi::init_process();
  // The scan is only worth timing when it gives the library's answer.
  auto scanned = gitcmd::git_status(repos() + "/big");
  auto library = gitcmd::library_status(repos() + "/big");
  if (!scanned || !library || scanned->to_json() != library->to_json()) {
    std::fprintf(stderr, "git_status differs from the library's status list\n");
    return 1;
  }
  auto summary = gitcmd::git_diff_summary(repos() + "/big");
  auto library_summary = gitcmd::library_diff_summary(repos() + "/big");
  if (!summary || !library_summary || summary->to_json() != library_summary->to_json()) {
    std::fprintf(stderr, "git_diff_summary differs from the library's diffs\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
