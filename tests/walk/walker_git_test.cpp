// The walker against git itself: in fixture repositories the files it reports must be exactly
// the untracked, not ignored files that `git ls-files -o --exclude-standard` prints.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "support/fixture.h"
#include "walk/walker.h"

namespace {

using testing_support::TempDir;

class WalkerVsGit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The walker reads the user's global ignore file through HOME: point it at the fixture.
    setenv("HOME", home_.str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.str() + "/.config").c_str(), 1);
    env_ = {"HOME=" + home_.str(), "XDG_CONFIG_HOME=" + home_.str() + "/.config", "GIT_CONFIG_NOSYSTEM=1"};
  }

  void git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto r = testing_support::run_process(args, dir, env_);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void init_repo(const std::string& dir) {
    std::filesystem::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"config", "user.name", "Fixture"});
    git(dir, {"config", "user.email", "fixture@example.com"});
  }

  std::vector<std::string> git_untracked(const std::string& dir) {
    auto r = testing_support::run_process({"git", "ls-files", "-z", "-o", "--exclude-standard"}, dir, env_);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < r.out.size()) {
      std::size_t z = r.out.find('\0', pos);
      out.push_back(r.out.substr(pos, z - pos));
      pos = z + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::vector<std::string> walked_files(const std::string& root) {
    std::vector<std::string> out;
    walk::walk_tree(root, [&](const walk::Entry& e) {
      if (!e.is_dir) out.emplace_back(e.path);
      return walk::Next::kContinue;
    });
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir home_;
  std::vector<std::string> env_;
};

TEST_F(WalkerVsGit, HandWrittenRepository) {
  TempDir t;
  // Rules above the repository must not apply (git stops at the repository's top folder).
  t.write(".gitignore", "*.md\n");
  std::string repo = t.str() + "/repo";
  init_repo(repo);
  TempDir& h = home_;
  h.write(".gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
  h.write("global-ignore", "*.global\n");
  t.write("repo/.git/info/exclude", "*.excluded\n");
  t.write("repo/.gitignore", "*.log\n!keep.log\nbuild/\n/top-only.txt\ndoc/*.txt\n**/deep.bin\n");
  for (const char* f : {"a.log", "keep.log", "x.md", "top-only.txt", "sub/top-only.txt", "doc/a.txt", "doc/x/a.txt",
                        "build/out.o", "src/build", "a/b/c/deep.bin", "y.global", "z.excluded", "src/main.c",
                        "src/.hidden/x", ".env", "src/sub/.gitignore", "src/sub/a.tmp", "src/sub/b.tmp",
                        "src/sub/x.log", "weird\\name.txt", "sp ace.txt", "ünï.txt"}) {
    t.write(std::string("repo/") + f, "x");
  }
  t.write("repo/src/sub/.gitignore", "*.tmp\n!b.tmp\n!x.log\n");
  ASSERT_EQ(symlink("src", (repo + "/link-to-src").c_str()), 0);
  ASSERT_EQ(symlink("missing", (repo + "/dangling").c_str()), 0);
  EXPECT_EQ(walked_files(repo), git_untracked(repo));
  // A root below the top of the repository reads the ignore files above it.
  EXPECT_EQ(walked_files(repo + "/src"), git_untracked(repo + "/src"));
}

TEST_F(WalkerVsGit, RandomTreesAndRules) {
  const char* dirs[] = {"a", "b", "build", "src", "doc", "x.d", ".cache", "node_modules"};
  const char* files[] = {"a.txt", "b.log", "main.c", "foo", "Foo", ".env", "keep.log", "x.o", "README.md"};
  const char* patterns[] = {"*.log", "!keep.log", "build/", "/a", "doc/*.txt", "**/x.o", "a/**/foo",
                            "src/**", "foo", "!foo", "*.d/", "b/", "[ab].txt", "!src/b", "x.d", "/src/*.c",
                            "!*.c", "node_modules", "!/b/", "*.md", "!README.md", "**/a/*.txt", ".cache/",
                            "F?o", "!main.c", "a/", "*/x.o", "!**/doc/**"};
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    TempDir t;
    std::string repo = t.str() + "/r";
    init_repo(repo);
    std::vector<std::string> folders = {""};
    for (int i = 0; i < 14; ++i) {
      std::string parent = folders[pick(static_cast<int>(folders.size()))];
      if (std::count(parent.begin(), parent.end(), '/') >= 3) continue;
      folders.push_back(parent + dirs[pick(8)] + "/");
    }
    for (const std::string& folder : folders) {
      for (int i = 0; i < 4; ++i) t.write("r/" + folder + files[pick(9)], "x");
      if (pick(3) == 0) {
        std::string rules;
        for (int i = 0, n = 1 + pick(4); i < n; ++i) rules += std::string(patterns[pick(28)]) + "\n";
        t.write("r/" + folder + ".gitignore", rules);
      }
    }
    if (pick(2)) t.write("r/.git/info/exclude", std::string(patterns[pick(28)]) + "\n");
    EXPECT_EQ(walked_files(repo), git_untracked(repo));
  }
}

}  // namespace
