// One line-range stage on a 50,000-line file with 1,000 changes, and one discard on a 10 MB
// file, each beside the git program doing the comparable whole job (applying a one-hunk patch
// to the index; restoring the file from the index).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gitcmd/line_staging.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

// A repository in a fresh temp folder, with the git configuration kept inside it.
struct BenchRepo {
  fs::path dir;
  std::string root;
  explicit BenchRepo(const std::string& name) {
    dir = fs::temp_directory_path() / ("norvi-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "repo");
    root = (dir / "repo").string();
    setenv("HOME", dir.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    run("cd " + root + " && git init -q -b main && git config user.name B && git config user.email b@e");
  }
  ~BenchRepo() { fs::remove_all(dir); }
  void git(const std::string& args) const { run("cd " + root + " && git " + args); }
};

struct StageFixture {
  BenchRepo repo{"stage"};
  std::string original, work, index_copy;
  StageFixture() {
    for (int i = 1; i <= 50000; ++i) original += "line " + std::to_string(i) + " of the file\n";
    work = original;
    write_file(fs::path(repo.root) / "big.txt", original);
    repo.git("add big.txt && git commit -q -m base");
    // 1,000 changes, every 50th line; every other change adds a line so later hunks shift.
    std::string out;
    std::istringstream lines(original);
    std::string line;
    for (int i = 1; std::getline(lines, line); ++i) {
      out += line;
      if (i % 50 == 25) out += " changed";
      out += "\n";
      if (i % 100 == 25) out += "added after " + std::to_string(i) + "\n";
    }
    work = out;
    write_file(fs::path(repo.root) / "big.txt", work);
    index_copy = read_file(fs::path(repo.root) / ".git/index");
    write_file(repo.dir / "one.patch", one_hunk_patch());
  }
  // The reference's input: the very hunk the command stages, cut from the git program's own
  // diff, its new start moved back by the line-count change of the hunks before it.
  std::string one_hunk_patch() const {
    repo.git("diff -U3 big.txt > ../full.patch");
    const std::string full = read_file(repo.dir / "full.patch");
    const uint64_t line = selection().old_start;
    std::string out = full.substr(0, full.find("\n@@ ") + 1);
    int64_t shift = 0;
    for (size_t at = full.find("\n@@ "); at != std::string::npos;) {
      const size_t begin = at + 1, next = full.find("\n@@ ", begin);
      const std::string hunk = full.substr(begin, next == std::string::npos ? std::string::npos : next + 1 - begin);
      long a = 0, b = 0, c = 0, d = 0;
      if (std::sscanf(hunk.c_str(), "@@ -%ld,%ld +%ld,%ld @@", &a, &b, &c, &d) != 4) std::abort();
      if (uint64_t(a) <= line && line < uint64_t(a + b))
        return out + "@@ -" + std::to_string(a) + "," + std::to_string(b) + " +" + std::to_string(c - shift) + "," +
               std::to_string(d) + hunk.substr(hunk.find(" @@"));
      shift += d - b;
      at = next;
    }
    std::abort();
  }
  // The change at index line 25,025 (the 501st of 1,000), 250 lines lower in the work file.
  static gitcmd::LineSelection selection() { return {25025, 25025, 25025 + 250, 25025 + 250}; }
  void reset_index() const { write_file(fs::path(repo.root) / ".git/index", index_copy); }
};

StageFixture& stage_fixture() {
  static StageFixture f;
  return f;
}

void BM_StageOneHunkOf1000(benchmark::State& state) {
  auto& f = stage_fixture();
  gitcmd::LineSelection sel = StageFixture::selection();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset_index();
    state.ResumeTiming();
    auto r = gitcmd::git_stage_lines(f.repo.root, "big.txt", sel, f.original, f.work);
    if (!r || *r != 1) state.SkipWithError(r ? "wrong hunk count" : r.error().c_str());
  }
}
BENCHMARK(BM_StageOneHunkOf1000)->Unit(benchmark::kMillisecond)->Iterations(10);

// What staging one hunk costs the git program (as its interactive add does it): the file's
// diff, then `git apply --cached` of the one hunk.
void BM_GitDiffAndApplyCached(benchmark::State& state) {
  auto& f = stage_fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset_index();
    state.ResumeTiming();
    run("cd " + f.repo.root + " && git diff -U3 big.txt > /dev/null && git apply --cached ../one.patch");
  }
}
BENCHMARK(BM_GitDiffAndApplyCached)->Unit(benchmark::kMillisecond)->Iterations(10);

struct DiscardFixture {
  BenchRepo repo{"discard"};
  std::string base, work;
  DiscardFixture() {
    std::string line(99, 'x');
    line += "\n";
    for (int i = 0; i < 100000; ++i) base += line;  // 10,000,000 bytes
    write_file(fs::path(repo.root) / "ten.txt", base);
    repo.git("add ten.txt && git commit -q -m base");
    work = base;
    work.replace(50000 * 100, 5, "EDIT!");  // line 50,001
  }
  void reset_work() const { write_file(fs::path(repo.root) / "ten.txt", work); }
};

DiscardFixture& discard_fixture() {
  static DiscardFixture f;
  return f;
}

void BM_DiscardOneLineOf10MB(benchmark::State& state) {
  auto& f = discard_fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset_work();
    state.ResumeTiming();
    auto r = gitcmd::git_discard_lines(f.repo.root, "ten.txt", {50001, 50001, 50001, 50001}, f.work,
                                       f.base);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_DiscardOneLineOf10MB)->Unit(benchmark::kMillisecond)->Iterations(10);

// The git program restoring the whole file from the index.
void BM_GitCheckoutFile(benchmark::State& state) {
  auto& f = discard_fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset_work();
    state.ResumeTiming();
    run("cd " + f.repo.root + " && git checkout -q -- ten.txt");
  }
}
BENCHMARK(BM_GitCheckoutFile)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  git_libgit2_init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
