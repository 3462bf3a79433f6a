#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
