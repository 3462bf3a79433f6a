// Workspace walks and searches against ripgrep on the same fixture, in the same run.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fscmd/list.h"
#include "fscmd/read.h"
#include "fscmd/search.h"
#include "json/args.h"
#include "../support/spawn.h"

namespace {

std::string fixture() {
  const char* root = getenv("NORVI_BENCH_FS_ROOT");
  return root ? root : "";
}

using bench_support::run_quiet;

// Runs ripgrep single-threaded with its output thrown away, as a user's shell would.
void run_rg(std::vector<std::string> args) {
  args.insert(args.begin(), {"rg", "-j1"});
  run_quiet(std::move(args), fixture());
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

// Bounded reads and searches: a workspace whose largest file is one 256 KiB minified line, and
// a sparse 1 GiB file. The search runs through the headless runner, so the figure holds the
// whole command (reply included) and its peak memory is the process's own.
std::string bounded_root() {
  const char* root = getenv("NORVI_BENCH_BOUNDED_ROOT");
  return root ? root : "";
}

void BM_bounded_search_norvi(benchmark::State& state) {
  const char* cmd = getenv("NORVI_BENCH_CMD");
  std::string args = R"({"root":")" + bounded_root() +
                     R"(","query":"e","caseSensitive":true,"isRegex":false,"include":"","exclude":"","includeHidden":false})";
  double peak = 0;
  for (auto _ : state) peak = std::max(peak, run_quiet({cmd ? cmd : "norvi-cmd", "search_files", args}, bounded_root()));
  state.counters["peak_MiB"] = peak;
}

void BM_bounded_search_rg(benchmark::State& state) {
  double peak = 0;
  for (auto _ : state) peak = std::max(peak, run_quiet({"rg", "-j1", "-F", "e"}, bounded_root()));
  state.counters["peak_MiB"] = peak;
}

// One 256 KiB line with 1,000 hits at its start, middle or end (workspaces beside the bounded
// one): the whole command through the headless runner, and the size of its reply.
const char* const kHitPlaces[] = {"start", "middle", "end"};

void BM_window_search_norvi(benchmark::State& state) {
  const char* cmd = getenv("NORVI_BENCH_CMD");
  std::string root = bounded_root() + "-" + kHitPlaces[state.range(0)];
  std::string args = R"({"root":")" + root +
                     R"(","query":"needle","caseSensitive":true,"isRegex":false,"include":"","exclude":"","includeHidden":false})";
  std::string out = root + ".reply";
  for (auto _ : state) bench_support::run_to_file({cmd ? cmd : "norvi-cmd", "search_files", args}, out);
  struct stat st;
  state.counters["reply_KiB"] = stat(out.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1024.0 : -1;
}

void BM_window_search_rg(benchmark::State& state) {
  std::string root = bounded_root() + "-" + kHitPlaces[state.range(0)];
  for (auto _ : state) run_quiet({"rg", "-j1", "-F", "needle"}, root);
}

void BM_bounded_range_norvi(benchmark::State& state) {
  for (auto _ : state) {
    auto r = fscmd::read_file_range(bounded_root(), "big.log", 1, 1);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_bounded_range_head(benchmark::State& state) {
  for (auto _ : state) run_quiet({"head", "-n", "1", "big.log"}, bounded_root());
}

BENCHMARK(BM_bounded_search_norvi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bounded_search_rg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_window_search_norvi)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_window_search_rg)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bounded_range_norvi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bounded_range_head)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_list_norvi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_rg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_norvi)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_rg)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
