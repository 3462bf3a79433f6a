// Workspace walks and searches against ripgrep on the same fixture, in the same run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fscmd/list.h"
#include "fscmd/search.h"
#include "json/args.h"

extern char** environ;

namespace {

std::string fixture() {
  const char* root = getenv("NORVI_BENCH_FS_ROOT");
  return root ? root : "";
}

// Runs ripgrep single-threaded with its output thrown away, as a user's shell would.
void run_rg(std::vector<std::string> args) {
  args.insert(args.begin(), {"rg", "-j1"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, fixture().c_str());
  pid_t pid;
  if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
}

struct Query {
  const char* label;
  const char* text;
  bool case_sensitive;
  bool regex;
  std::vector<std::string> rg_args;
};

const Query kQueries[] = {
    {"literal", "needle_marker", true, false, {"-F", "needle_marker"}},
    {"case-insensitive", "zebra", false, false, {"-F", "-i", "zebra"}},
    {"regex", "fn_[a-z]+_\\d{3}", true, true, {"fn_[a-z]+_\\d{3}"}},
};

void BM_list_norvi(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    auto files = fscmd::list_files(fixture(), false);
    jsonargs::OrderedJson reply(*files);
    n = files->size();
    benchmark::DoNotOptimize(jsonargs::dump(reply));
  }
  state.counters["items"] = static_cast<double>(n);
}

void BM_list_rg(benchmark::State& state) {
  for (auto _ : state) run_rg({"--files"});
}

void BM_search_norvi(benchmark::State& state) {
  const Query& q = kQueries[state.range(0)];
  fscmd::SearchQuery sq;
  sq.query = q.text;
  sq.case_sensitive = q.case_sensitive;
  sq.is_regex = q.regex;
  std::size_t n = 0;
  for (auto _ : state) {
    auto hits = fscmd::search_files(fixture(), sq);
    n = hits->size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["items"] = static_cast<double>(n);
  state.SetLabel(q.label);
}

void BM_search_rg(benchmark::State& state) {
  const Query& q = kQueries[state.range(0)];
  for (auto _ : state) run_rg(q.rg_args);
  state.SetLabel(q.label);
}

BENCHMARK(BM_list_norvi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_rg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_norvi)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_rg)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
