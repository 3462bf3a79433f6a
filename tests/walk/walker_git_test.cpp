// The walker against git itself: in fixture repositories the files it reports must be exactly
// the untracked, not ignored files that `git ls-files -o --exclude-standard` prints.
#include <stdlib.h>
#include <pwd.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "support/fixture.h"
#include "walk/walker.h"

namespace {

using testing_support::TempDir;

class WalkerVsGit : public ::testing::Test {
 protected:
  // The walker reads the user's global ignore file through HOME: point it at the fixture.
  void SetUp() override { use_home(home_); }

  void use_home(const TempDir& home) {
    setenv("HOME", home.str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.str() + "/.config").c_str(), 1);
    // The machine's own system file stays out of both, unless a test names one.
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    env_ = {"HOME=" + home.str(), "XDG_CONFIG_HOME=" + home.str() + "/.config", "GIT_CONFIG_NOSYSTEM=1"};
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

// The user's global ignore settings, read as git reads them: each case writes config files in
// a private HOME and the walk must leave out exactly what `git ls-files -o --exclude-standard`
// leaves out (and what `git check-ignore` names). Every candidate ignore file holds its own
// pattern, so reading the wrong one shows.
TEST_F(WalkerVsGit, GlobalIgnoreSettings) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> home_files;  // relative to HOME
  };
  const Case cases[] = {
      {"no setting: the XDG ignore file", {}},
      {"a relative value is taken from the work tree's top",
       {{".gitconfig", "[core]\n\texcludesFile = rules/ignore\n"}}},
      {"an include relative to the including file",
       {{".gitconfig", "[include]\n\tpath = conf.d/extra\n"},
        {"conf.d/extra", "[core]\n\texcludesFile = ~/g1\n"}}},
      {"an include through ~/, nested, relative to the included file",
       {{".gitconfig", "[include]\n\tpath = ~/conf.d/outer\n"},
        {"conf.d/outer", "[include]\n\tpath = inner\n"},
        {"conf.d/inner", "[Core]\n\tExcludesFile = ~/g2\n"}}},
      {"a value continued with a backslash", {{".gitconfig", "[core]\n\texcludesFile = \"~/g\\\n1\"\n"}}},
      {"an unquoted continued value and a comment",
       {{".gitconfig", "[core]\n\texcludesFile = ~/g\\\n2 ; not part of it\n"}}},
      {"the last value wins, an included one too",
       {{".gitconfig", "[core]\n\texcludesFile = ~/g1\n[include]\n\tpath = conf.d/extra\n"},
        {"conf.d/extra", "[core]\n\texcludesFile = ~/g2\n"}}},
      {"a later value after an include wins",
       {{".gitconfig", "[include]\n\tpath = conf.d/extra\n[core]\n\texcludesFile = ~/g1\n"},
        {"conf.d/extra", "[core]\n\texcludesFile = ~/g2\n"}}},
      {"~/.gitconfig after the XDG config",
       {{".config/git/config", "[core]\n\texcludesFile = ~/g1\n"}, {".gitconfig", "[core]\nexcludesfile=~/g2\n"}}},
      {"a subsection is another section",
       {{".gitconfig", "[core \"x\"]\n\texcludesFile = ~/g1\n[core]excludesFile = ~/g2\n"}}},
      {"a key on the header's line, CRLF lines",
       {{".gitconfig", "[core] excludesFile = ~/g1\r\n[include] path = conf.d/extra\r\n"},
        {"conf.d/extra", "[core]\n\texcludesFile = \"~/g2\" # comment\n"}}},
      {"a missing include is skipped", {{".gitconfig", "[include]\n\tpath = nowhere\n[core]\n\texcludesFile = ~/g2\n"}}},
  };
  const char* files[] = {"a.xdg", "a.rel", "a.homerel", "a.g1", "a.g2", "a.g12", "a.plain"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    use_home(home);
    home.write(".config/git/ignore", "*.xdg\n");
    home.write("rules/ignore", "*.homerel\n");  // a relative value read from HOME would take this
    home.write("g1", "*.g1\n");
    home.write("g2", "*.g2\n");
    home.write("g12", "*.g12\n");
    for (const auto& [path, text] : c.home_files) home.write(path, text);
    TempDir t;
    std::string repo = t.str() + "/r";
    init_repo(repo);
    t.write("r/rules/ignore", "*.rel\n");
    for (const char* f : files) {
      t.write(std::string("r/") + f, "");
      t.write(std::string("r/sub/") + f, "");
    }
    EXPECT_EQ(walked_files(repo), git_untracked(repo));
    // A walk rooted below the top still takes a relative value from the top.
    auto below = git_untracked(repo + "/sub");
    std::vector<std::string> expected;
    for (const std::string& p : below) expected.push_back(p);
    EXPECT_EQ(walked_files(repo + "/sub"), expected);
    auto ci = testing_support::run_process({"git", "check-ignore", "--no-index", "a.g1", "a.g2", "a.rel", "a.xdg"},
                                           repo, env_);
    std::vector<std::string> git_ignored, walk_ignored;
    for (std::size_t pos = 0; pos < ci.out.size();) {
      std::size_t nl = ci.out.find('\n', pos);
      git_ignored.push_back(ci.out.substr(pos, nl - pos));
      pos = nl + 1;
    }
    auto walked = walked_files(repo);
    for (const char* f : {"a.g1", "a.g2", "a.rel", "a.xdg"})
      if (!std::binary_search(walked.begin(), walked.end(), std::string(f))) walk_ignored.push_back(f);
    EXPECT_EQ(walk_ignored, git_ignored);
  }
  use_home(home_);
}

// The repository's own config and conditional includes of the user's config, "{repo}" standing
// for the work tree's folder.
TEST_F(WalkerVsGit, RepositoryConfigAndConditionalIncludes) {
  struct Case {
    const char* name;
    std::string gitconfig;    // ~/.gitconfig
    std::string repo_config;  // appended to .git/config
  };
  const Case cases[] = {
      {"core.excludesFile in the repository's config", "", "[core]\n\texcludesFile = ~/g1\n"},
      {"the repository's value wins over the user's", "[core]\n\texcludesFile = ~/g1\n",
       "[core]\n\texcludesFile = ~/g2\n"},
      {"an include in the repository's config, relative to .git", "", "[include]\n\tpath = extra\n"},
      {"includeIf gitdir: of the work tree's folder", "[includeIf \"gitdir:{repo}/\"]\n\tpath = ~/conf.d/g2\n", ""},
      {"includeIf gitdir: of the .git folder itself", "[includeIf \"gitdir:{repo}/.git\"]\n\tpath = conf.d/g2\n", ""},
      {"includeIf gitdir: of another folder", "[includeIf \"gitdir:{repo}-other/\"]\n\tpath = conf.d/g2\n", ""},
      {"includeIf gitdir: relative, found at any depth", "[includeIf \"gitdir:r/\"]\n\tpath = conf.d/g2\n", ""},
      {"includeIf gitdir: with a wildcard", "[includeIf \"gitdir:{repo}*/\"]\n\tpath = conf.d/g2\n", ""},
      {"includeIf gitdir/i: in other case", "[includeIf \"gitdir/i:{REPO}/\"]\n\tpath = conf.d/g2\n", ""},
      {"includeIf gitdir: in other case does not hold", "[includeIf \"gitdir:{REPO}/\"]\n\tpath = conf.d/g2\n", ""},
      {"includeIf in the repository's config", "", "[includeIf \"gitdir:{repo}/\"]\n\tpath = extra\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    use_home(home);
    home.write("g1", "*.g1\n");
    home.write("g2", "*.g2\n");
    home.write("conf.d/g2", "[core]\n\texcludesFile = ~/g2\n");
    TempDir t;
    std::string repo = t.str() + "/r";
    init_repo(repo);
    auto fill = [&](std::string text) {
      std::string upper = repo;
      for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      for (auto [key, value] : {std::pair<std::string, std::string>{"{repo}", repo}, {"{REPO}", upper}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
      }
      return text;
    };
    if (!c.gitconfig.empty()) home.write(".gitconfig", fill(c.gitconfig));
    t.write("r/.git/extra", "[core]\n\texcludesFile = ~/g2\n");
    if (!c.repo_config.empty()) {
      std::ofstream(repo + "/.git/config", std::ios::app) << fill(c.repo_config);
    }
    for (const char* f : {"a.g1", "a.g2", "a.plain", "sub/a.g2"}) t.write(std::string("r/") + f, "");
    auto expected = git_untracked(repo);
    EXPECT_EQ(walked_files(repo), expected);
    EXPECT_EQ(walked_files(repo + "/sub"), git_untracked(repo + "/sub"));
  }
  use_home(home_);
}

// The files git reads besides the user's: the system's (the one GIT_CONFIG_SYSTEM names; none
// with GIT_CONFIG_NOSYSTEM), the one GIT_CONFIG_GLOBAL names in place of the user's, and includes
// that hold on the branch HEAD is on. The walker and git see the same environment.
TEST_F(WalkerVsGit, SystemGlobalAndBranchConfig) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // "{home}" stands for HOME
    std::string gitconfig;                                  // ~/.gitconfig
    std::string branch;                                     // HEAD's branch
    const char* git_ignores;                                // what git leaves out, as a check of the case
  };
  const char* sys = "GIT_CONFIG_SYSTEM";
  const Case cases[] = {
      {"the system file", {{sys, "{home}/sys.cfg"}}, "", "main", "a.g1"},
      {"the user's value wins over the system's", {{sys, "{home}/sys.cfg"}}, "[core]\n\texcludesFile = ~/g2\n", "main",
       "a.g2"},
      {"GIT_CONFIG_NOSYSTEM", {{sys, "{home}/sys.cfg"}, {"GIT_CONFIG_NOSYSTEM", "true"}}, "", "main", ""},
      {"GIT_CONFIG_NOSYSTEM=0 reads it", {{sys, "{home}/sys.cfg"}, {"GIT_CONFIG_NOSYSTEM", "0"}}, "", "main", "a.g1"},
      {"a relative GIT_CONFIG_SYSTEM from the top", {{sys, "sys.cfg"}}, "", "main", "a.g2"},
      {"GIT_CONFIG_GLOBAL in place of the user's files", {{"GIT_CONFIG_GLOBAL", "{home}/glob.cfg"}},
       "[core]\n\texcludesFile = ~/g1\n", "main", "a.g2"},
      {"an empty GIT_CONFIG_GLOBAL reads no user file", {{"GIT_CONFIG_GLOBAL", ""}}, "[core]\n\texcludesFile = ~/g1\n",
       "main", ""},
      {"includeIf onbranch: of HEAD's branch", {}, "[includeIf \"onbranch:feat/**\"]\n\tpath = conf.d/g2\n", "feat/x",
       "a.g2"},
      {"includeIf onbranch: ending in /", {}, "[includeIf \"onbranch:feat/\"]\n\tpath = conf.d/g2\n", "feat/x/y", "a.g2"},
      {"includeIf onbranch: of another branch", {}, "[includeIf \"onbranch:feat\"]\n\tpath = conf.d/g2\n", "feature",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    use_home(home);
    unsetenv("GIT_CONFIG_NOSYSTEM");
    env_.pop_back();  // GIT_CONFIG_NOSYSTEM=1
    home.write("g1", "*.g1\n");
    home.write("g2", "*.g2\n");
    home.write("sys.cfg", "[core]\n\texcludesFile = ~/g1\n");
    home.write("glob.cfg", "[core]\n\texcludesFile = ~/g2\n");
    home.write("conf.d/g2", "[core]\n\texcludesFile = ~/g2\n");
    if (!c.gitconfig.empty()) home.write(".gitconfig", c.gitconfig);
    TempDir t;
    std::string repo = t.str() + "/r";
    init_repo(repo);
    git(repo, {"symbolic-ref", "HEAD", "refs/heads/" + c.branch});
    t.write("r/sys.cfg", "[core]\n\texcludesFile = ~/g2\n");
    for (const char* f : {"a.g1", "a.g2", "a.plain"}) t.write(std::string("r/") + f, "");
    std::vector<std::string> set;
    for (auto [name, value] : c.env) {
      std::string v = value;
      if (v.rfind("{home}", 0) == 0) v = home.str() + v.substr(6);
      setenv(name, v.c_str(), 1);
      set.push_back(name);
    }
    auto expected = git_untracked(repo);
    std::string left_out;
    for (const char* f : {"a.g1", "a.g2"})
      if (!std::binary_search(expected.begin(), expected.end(), std::string(f))) left_out += f;
    EXPECT_EQ(left_out, c.git_ignores);
    EXPECT_EQ(walked_files(repo), expected);
    for (const std::string& name : set) unsetenv(name.c_str());
  }
  use_home(home_);
}

// "~user/" names that user's home folder, as `git config --path` expands it.
TEST_F(WalkerVsGit, ExcludesFileOfAnotherUsersHome) {
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string user = pw->pw_name;
  for (const std::string& value : std::vector<std::string>{"~" + user + "/no-such-ignore-file", "~" + user, "~no-such-user-here/x"}) {
    SCOPED_TRACE(value);
    home_.write(".gitconfig", "[core]\n\texcludesFile = " + value + "\n");
    auto r = testing_support::run_process({"git", "config", "--path", "core.excludesFile"}, home_.str(), env_);
    std::string expected = r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
    EXPECT_EQ(walk::global_excludes_path("/top"), expected);
  }
  std::remove((home_.str() + "/.gitconfig").c_str());
}

// Config files that would stall or loop a careless reader: a FIFO as an include, and includes
// of itself many times over. The walk ends; a configuration git refuses (too deep) sets nothing.
TEST_F(WalkerVsGit, HostileConfigEnds) {
  ASSERT_EQ(mkfifo((home_.str() + "/fifo").c_str(), 0644), 0);
  home_.write("g", "*.g\n");
  TempDir t;
  t.write("a.g", "");
  t.write("b.txt", "");
  home_.write(".gitconfig", "[include]\n\tpath = fifo\n[core]\n\texcludesFile = ~/g\n");
  EXPECT_EQ(walked_files(t.str()), (std::vector<std::string>{"b.txt"}));
  std::string self = "[core]\n\texcludesFile = ~/g\n";
  for (int i = 0; i < 20; ++i) self += "[include]\n\tpath = .gitconfig\n";
  home_.write(".gitconfig", self);
  EXPECT_EQ(walked_files(t.str()), (std::vector<std::string>{"a.g", "b.txt"}));
  std::remove((home_.str() + "/.gitconfig").c_str());
  std::remove((home_.str() + "/fifo").c_str());
}

// A tree far deeper than any path can name: the walk ends, lists what a path can reach, and
// never goes on a level per stack frame without end.
TEST(WalkerDepth, AFolderChainDeeperThanAPathEnds) {
  // With descriptors to spare, only the walk's own bound stops it.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  rlimit raised = lim;
  raised.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &raised);
  TempDir t;
  int fd = open(t.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // One level past the walk's bound shows it; more would only cost time.
  for (int i = 0; i < 4098; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << i;
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  close(fd);
  std::size_t entries = 0, longest = 0;
  std::size_t not_entered = walk::walk_tree(t.str(), [&](const walk::Entry& e) {
    ++entries;
    longest = std::max(longest, e.path.size());
    return walk::Next::kContinue;
  });
  setrlimit(RLIMIT_NOFILE, &lim);
  // Folders are entered by descriptor past any path length, down to 4,096 levels; the folder
  // listed at the next level is not entered.
  EXPECT_EQ(entries, 4097u);
  EXPECT_EQ(longest, 4097u * 2 - 1);
  EXPECT_EQ(not_entered, 1u);
  // The fixture's own clean-up cannot remove such a chain by path: take it down level by level.
  testing_support::remove_folder_chain(t.str());
}

}  // namespace
