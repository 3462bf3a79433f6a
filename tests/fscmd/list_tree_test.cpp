#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "fscmd/list.h"
#include "fscmd/tree.h"
#include "support/fixture.h"

namespace {

using testing_support::TempDir;
using nlohmann::json;

std::vector<std::string> files(const std::string& root, bool hidden) {
  auto r = fscmd::list_files(root, hidden);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::vector<std::string>{};
}

TEST(ListFiles, IgnoreRulesHiddenRuleAndOrder) {
  TempDir t;  // no repository: the ignore files still apply
  t.write(".gitignore", "*.log\nbuild/\n");
  t.write("a/.ignore", "secret\n");
  for (const char* f : {"B.txt", "a.txt", "a/b", "a/secret", "x.log", "build/out", ".env", "src/.cache/x.js",
                        ".github/workflows/ci.yml", "a b/é.txt"})
    t.write(f, "");
  t.write(".git", "gitdir: /nowhere\n");  // a linked work tree's ".git" file
  ASSERT_EQ(symlink("a", (t.str() + "/link-to-a").c_str()), 0);
  EXPECT_EQ(files(t.str(), false), (std::vector<std::string>{"B.txt", "a b/é.txt", "a.txt", "a/b", "link-to-a"}));
  EXPECT_EQ(files(t.str(), true),
            (std::vector<std::string>{".env", ".github/workflows/ci.yml", ".gitignore", "B.txt", "a b/é.txt", "a.txt",
                                      "a/.ignore", "a/b", "link-to-a", "src/.cache/x.js"}));
}

TEST(ListDir, IgnoredFolderListedPlainFilesOnlyConfined) {
  TempDir t;
  t.write(".gitignore", "*.log\n");
  t.write(".norvi/focus.log/2026-11.jsonl", "{}\n");
  t.write(".norvi/focus.log/2026-12.jsonl", "{}\n");
  t.write(".norvi/focus.log/sub/x.jsonl", "");
  ASSERT_EQ(symlink("2026-11.jsonl", (t.str() + "/.norvi/focus.log/link.jsonl").c_str()), 0);
  ASSERT_EQ(symlink("/etc", (t.str() + "/out").c_str()), 0);
  auto r = fscmd::list_dir(t.str(), ".norvi/focus.log");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (std::vector<std::string>{".norvi/focus.log/2026-11.jsonl", ".norvi/focus.log/2026-12.jsonl"}));
  EXPECT_EQ(fscmd::list_dir(t.str(), "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(fscmd::list_dir(t.str(), "out").error(), "path escapes workspace: out");
  EXPECT_EQ(fscmd::list_dir(t.str(), ".gitignore").error(), "Not a directory (os error 20)");
}

TEST(ListFiles, EmptyFileRootAndMissingRoot) {
  TempDir t;
  EXPECT_TRUE(files(t.str(), true).empty());
  t.write("f", "");
  EXPECT_TRUE(files(t.str() + "/f", true).empty());
  EXPECT_EQ(fscmd::list_files(t.str() + "/missing", true).error(), "No such file or directory (os error 2)");
}

TEST(ListFiles, AncestorRulesStopAtTheRepository) {
  TempDir t;
  t.write(".gitignore", "*.md\n");        // above the repository: not read
  t.write("repo/.gitignore", "*.tmp\n");  // the repository's own: read for a root below it
  mkdir((t.str() + "/repo/.git").c_str(), 0777);
  t.write("repo/sub/a.md", "");
  t.write("repo/sub/b.tmp", "");
  EXPECT_EQ(files(t.str() + "/repo/sub", true), (std::vector<std::string>{"a.md"}));
  // With no repository anywhere above, every ancestor's rules apply.
  TempDir plain;
  plain.write(".gitignore", "*.md\n");
  plain.write("ws/a.md", "");
  plain.write("ws/b.txt", "");
  EXPECT_EQ(files(plain.str() + "/ws", true), (std::vector<std::string>{"b.txt"}));
}

TEST(ListFiles, CapCountsFoldersAndStopsQuietly) {
  TempDir t;
  for (int d = 0; d < 25; ++d) {
    std::string dir = t.str() + "/d" + std::to_string(d);
    mkdir(dir.c_str(), 0777);
    for (int f = 0; f < 1000; ++f) close(creat((dir + "/f" + std::to_string(f)).c_str(), 0644));
  }
  auto entries = fscmd::walk_entries(t.str(), false);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 20000u);
  std::size_t folders = 0;
  for (const auto& e : *entries) folders += e.is_dir;
  auto listed = files(t.str(), false);
  EXPECT_EQ(listed.size(), 20000u - folders);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST(ReadFileTree, ShapeKeyOrderAndMarks) {
  TempDir t;
  mkdir((t.str() + "/.git").c_str(), 0777);
  t.write(".git/HEAD", "ref: refs/heads/main\n");
  t.write(".gitignore", "dist\n.cache/\n*.log\n!keep.log\n");
  for (const char* f : {"dist/bundle.js", "src/b.ts", "src/A.ts", "Zeta/x", "alpha/y", "b.txt", "a.log", "keep.log",
                        ".cache/one/1", ".cache/two"})
    t.write(f, "");
  ASSERT_EQ(symlink("src", (t.str() + "/src-link").c_str()), 0);
  auto r = testing_support::invoke("read_file_tree", {{"root", t.str()}, {"includeHidden", false}});
  ASSERT_TRUE(r.ok) << r.value;
  const json expected = json::parse(R"([
    {"name":"Zeta","path":"Zeta","type":"folder","children":[{"name":"x","path":"Zeta/x","type":"file","ignored":false}],"ignored":false},
    {"name":"alpha","path":"alpha","type":"folder","children":[{"name":"y","path":"alpha/y","type":"file","ignored":false}],"ignored":false},
    {"name":"dist","path":"dist","type":"folder","children":[],"ignored":true},
    {"name":"src","path":"src","type":"folder","children":[
      {"name":"A.ts","path":"src/A.ts","type":"file","ignored":false},
      {"name":"b.ts","path":"src/b.ts","type":"file","ignored":false}],"ignored":false},
    {"name":"a.log","path":"a.log","type":"file","ignored":true},
    {"name":"b.txt","path":"b.txt","type":"file","ignored":false},
    {"name":"keep.log","path":"keep.log","type":"file","ignored":false},
    {"name":"src-link","path":"src-link","type":"file","ignored":false}
  ])");
  EXPECT_EQ(r.value, expected);
  // Key order as sent: name, path, type, children (folders only), ignored.
  json args = {{"root", t.str()}, {"includeHidden", false}};
  auto text = testing_support::run_process({NORVI_CMD_PATH, "read_file_tree", args.dump()});
  EXPECT_NE(text.out.find(R"({"name":"dist","path":"dist","type":"folder","children":[],"ignored":true})"),
            std::string::npos);
}

TEST(ReadFileTree, HiddenEntriesGitFolderAndDotFolderBudget) {
  TempDir t;
  mkdir((t.str() + "/.git").c_str(), 0777);
  t.write(".gitignore", ".cache/\n");
  for (int i = 0; i < 700; ++i) t.write(".cache/d" + std::to_string(i / 100) + "/f" + std::to_string(i), "");
  auto tree = fscmd::read_file_tree(t.str(), true);
  ASSERT_TRUE(tree.ok());
  std::size_t under_cache = 0;
  const fscmd::FsNode* git = nullptr;
  std::function<void(const fscmd::FsNode&)> count = [&](const fscmd::FsNode& n) {
    if (n.path.rfind(".cache/", 0) == 0) {
      EXPECT_TRUE(n.ignored) << n.path;
      ++under_cache;
    }
    for (const auto& c : n.children) count(c);
  };
  for (const auto& n : *tree) {
    count(n);
    if (n.path == ".git") git = &n;
  }
  EXPECT_EQ(under_cache, 500u);
  ASSERT_NE(git, nullptr);
  EXPECT_FALSE(git->ignored);
  EXPECT_TRUE(git->children.empty());
  auto hidden_off = fscmd::read_file_tree(t.str(), false);
  ASSERT_TRUE(hidden_off.ok());
  EXPECT_TRUE(hidden_off->empty());
}

TEST(ReadFileTree, DeepestIgnoreFileDecidesFirst) {
  TempDir t;
  // The root re-includes what the sub-folder ignores. The sub-folder's rules must decide for
  // its entries, whatever order the folders are listed in; otherwise the ignored file would
  // vanish from the tree instead of being shown dimmed.
  t.write(".gitignore", "!*.gen\n");
  t.write("sub/.gitignore", "*.gen\n");
  t.write("sub/x.gen", "");
  t.write("sub/y.txt", "");
  auto tree = fscmd::read_file_tree(t.str(), true);
  ASSERT_TRUE(tree.ok());
  std::map<std::string, bool> marks;
  for (const auto& n : *tree)
    for (const auto& c : n.children) marks[c.path] = c.ignored;
  EXPECT_EQ(marks, (std::map<std::string, bool>{{"sub/.gitignore", false}, {"sub/x.gen", true},
                                                {"sub/y.txt", false}}));
}

// The tree's marks against git: the entries it adds as ignored are exactly those that
// `git status --ignored=matching` names (an ignored folder once, not its contents), and the files
// it shows unmarked are exactly the untracked ones, also where a ".gitignore" ignores itself.
TEST(ReadFileTree, IgnoredMarksMatchGit) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> ignore_files;
  };
  const Case cases[] = {
      {"the root's rules ignore the rules file", {{".gitignore", ".*\nnode_modules\ndist/\n*.log\n"}}},
      {"a folder ignores everything in it", {{"sub/.gitignore", "*\n"}}},
      {"a folder ignores everything but one file", {{"sub/.gitignore", "*\n!keep.txt\n"}}},
      {"the rules file names itself", {{".gitignore", ".gitignore\nbuild/\n"}, {"src/.gitignore", "/.gitignore\n*.tmp\n"}}},
      {"both at once", {{".gitignore", ".*\n*.log\n"}, {"sub/.gitignore", "*\n"}, {"src/.gitignore", "*\n!*.ts\n"}}},
  };
  const char* files[] = {"node_modules/pkg/index.js", "dist/bundle.js", "a.log", "src/a.ts", "src/b.log", "src/c.tmp",
                         ".env", ".cache/x/y", "sub/x", "sub/keep.txt", "sub/y.log", "sub/deep/z", "build/out.o",
                         "README.md"};
  TempDir home;
  std::vector<std::string> env = {"HOME=" + home.str(), "XDG_CONFIG_HOME=" + home.str() + "/.config",
                                  "GIT_CONFIG_NOSYSTEM=1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    ASSERT_EQ(testing_support::run_process({"git", "init", "-q"}, t.str(), env).status, 0);
    for (const char* f : files) t.write(f, "");
    mkdir((t.str() + "/sub/empty").c_str(), 0777);
    for (const auto& [path, text] : c.ignore_files) t.write(path, text);
    // git's view: "!! path" for each entry a pattern matches, "?? path" for each untracked file.
    auto st = testing_support::run_process({"git", "status", "--porcelain", "-z", "--ignored=matching", "-uall"},
                                           t.str(), env);
    ASSERT_EQ(st.status, 0) << st.err;
    std::set<std::string> git_ignored, git_untracked;
    for (std::size_t pos = 0; pos < st.out.size();) {
      std::size_t z = st.out.find('\0', pos);
      std::string rec = st.out.substr(pos, z - pos);
      pos = z + 1;
      std::string path = rec.substr(3);
      if (!path.empty() && path.back() == '/') path.pop_back();
      (rec[0] == '!' ? git_ignored : git_untracked).insert(path);
    }
    for (bool hidden : {true, false}) {
      SCOPED_TRACE(hidden ? "hidden shown" : "hidden left out");
      auto tree = fscmd::read_file_tree(t.str(), hidden);
      ASSERT_TRUE(tree.ok());
      std::set<std::string> marked, plain_files;
      std::function<void(const fscmd::FsNode&, bool)> visit = [&](const fscmd::FsNode& n, bool under_ignored) {
        if (n.ignored && !under_ignored) marked.insert(n.path);
        if (!n.ignored && !n.is_folder) plain_files.insert(n.path);
        for (const auto& ch : n.children) visit(ch, under_ignored || n.ignored);
      };
      for (const auto& n : *tree) visit(n, false);
      auto shown = [&](const std::set<std::string>& all) {
        std::set<std::string> out;
        for (const std::string& p : all)
          if (p != ".git" && (hidden || !fscmd::is_hidden_path(p))) out.insert(p);
        return out;
      };
      EXPECT_EQ(marked, shown(git_ignored));
      EXPECT_EQ(plain_files, shown(git_untracked));
    }
  }
}

// The 20,000-entry cap at its edges: one below, at and one above it, in the walk and in the
// tree's ignored entries; the count of what was left out is exact and nothing is dropped
// without being counted.
TEST(ReadFileTree, CapCountsWhatItLeavesOut) {
  struct Case {
    std::size_t walked;   // entries the walk finds (the folder "d" counts as one)
    std::size_t ignored;  // ignored files the tree adds back
    std::size_t tree_left_out;
    std::size_t walk_left_out;
  };
  const std::size_t cap = fscmd::kWalkCap;
  const std::size_t most = fscmd::kLeftOutCountLimit;  // counted exactly up to here, then "more"
  const Case cases[] = {
      {cap - 1, 0, 0, 0},
      {cap, 0, 0, 0},
      {cap + 1, 0, 1, 1},
      {cap - 2, 1, 0, 0},
      {cap - 1, 1, 0, 0},
      {cap - 1, 2, 1, 0},
      {cap + 1, 3, 4, 1},
      {cap + most, 0, most, most},
      {cap + most - 1, 1, most, most - 1},
      {cap + most - 1, 2, most + 1, most - 1},
      {cap + most + 1, 0, most + 1, most + 1},
      {cap + most + 7, 3, most + 1, most + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("walked " + std::to_string(c.walked) + ", ignored " + std::to_string(c.ignored));
    TempDir t;
    t.write(".gitignore", "*.log\n");
    mkdir((t.str() + "/d").c_str(), 0777);
    // One folder of plain files (the walk counts "d", ".gitignore" is hidden) and ignored files.
    for (std::size_t i = 0; i + 1 < c.walked; ++i) close(creat((t.str() + "/d/f" + std::to_string(i)).c_str(), 0644));
    for (std::size_t i = 0; i < c.ignored; ++i) close(creat((t.str() + "/d/i" + std::to_string(i) + ".log").c_str(), 0644));
    std::size_t walk_left_out = 99, tree_left_out = 99;
    auto walked = fscmd::walk_entries(t.str(), false, nullptr, &walk_left_out);
    ASSERT_TRUE(walked.ok());
    EXPECT_EQ(walked->size(), std::min(c.walked, cap));
    EXPECT_EQ(walk_left_out, c.walk_left_out);
    // Of what the tree leaves out, the part the file list (and search) miss as well: never
    // the ignored entries, which no list holds.
    std::size_t tree_walk_left_out = 99, list_left_out = 99;
    auto tree = fscmd::read_file_tree(t.str(), false, &tree_left_out, &tree_walk_left_out);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(tree_walk_left_out, c.walk_left_out);
    auto listed = fscmd::list_files(t.str(), false, &list_left_out);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(list_left_out, c.walk_left_out);
    std::size_t nodes = 0;
    std::function<void(const fscmd::FsNode&)> count = [&](const fscmd::FsNode& n) {
      ++nodes;
      for (const auto& ch : n.children) count(ch);
    };
    for (const auto& n : *tree) count(n);
    EXPECT_EQ(nodes, std::min(c.walked + c.ignored, cap));
    EXPECT_EQ(tree_left_out, c.tree_left_out);
    if (tree_left_out <= most) EXPECT_EQ(nodes + tree_left_out, c.walked + c.ignored);
    // Without asking for the count, the same tree.
    auto plain = fscmd::read_file_tree(t.str(), false);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->front().children.size(), tree->front().children.size());
  }
  // The page's form of the reply: the plain list unless the count is asked for.
  TempDir t;
  t.write("a.txt", "");
  auto plain = testing_support::invoke("read_file_tree", {{"root", t.str()}, {"includeHidden", false}});
  ASSERT_TRUE(plain.ok);
  EXPECT_TRUE(plain.value.is_array());
  auto counted = testing_support::invoke("read_file_tree",
                                         {{"root", t.str()}, {"includeHidden", false}, {"countLeftOut", true}});
  ASSERT_TRUE(counted.ok) << counted.value;
  EXPECT_EQ(counted.value["leftOut"], 0);
  EXPECT_EQ(counted.value["listLeftOut"], 0);
  EXPECT_EQ(counted.value["notEntered"], 0);
  EXPECT_EQ(counted.value["nodes"], plain.value);
  // The file list and the search say the same when asked; unasked, their plain lists.
  auto files = testing_support::invoke("list_files", {{"root", t.str()}, {"includeHidden", false}});
  auto counted_files =
      testing_support::invoke("list_files", {{"root", t.str()}, {"includeHidden", false}, {"countLeftOut", true}});
  ASSERT_TRUE(files.ok && counted_files.ok) << counted_files.value;
  EXPECT_EQ(counted_files.value,
            (nlohmann::json{{"files", files.value}, {"leftOut", 0}, {"notEntered", 0}}));
  nlohmann::json search_args = {{"root", t.str()}, {"query", "x"}, {"caseSensitive", false}, {"isRegex", false},
                                {"include", ""}, {"exclude", ""}, {"includeHidden", false}, {"countLeftOut", true}};
  auto searched = testing_support::invoke("search_files", search_args);
  ASSERT_TRUE(searched.ok) << searched.value;
  EXPECT_EQ(searched.value, (nlohmann::json{{"matches", nlohmann::json::array()}, {"leftOut", 0}, {"notEntered", 0},
                                            {"cut", false}}));
  auto bad = testing_support::invoke("read_file_tree",
                                     {{"root", t.str()}, {"includeHidden", false}, {"countLeftOut", "yes"}});
  EXPECT_FALSE(bad.ok);
}

// An ignored dot-folder opened up past the cap: what its budget would have added is counted.
TEST(ReadFileTree, CapCountsTheDotFolderBudget) {
  TempDir t;
  t.write(".gitignore", ".cache/\n");
  for (int i = 0; i < 700; ++i) t.write(".cache/f" + std::to_string(i), "");
  mkdir((t.str() + "/d").c_str(), 0777);
  // 19,800 walked entries with the hidden ones shown: ".gitignore", "d" and 19,798 files.
  for (std::size_t i = 0; i < fscmd::kWalkCap - 202; ++i) close(creat((t.str() + "/d/f" + std::to_string(i)).c_str(), 0644));
  std::size_t left_out = 0;
  auto tree = fscmd::read_file_tree(t.str(), true, &left_out);
  ASSERT_TRUE(tree.ok());
  // ".cache" itself fits, then 199 of the 500 its budget allows; 301 are counted as left out.
  EXPECT_EQ(left_out, 301u);
}

}  // namespace
