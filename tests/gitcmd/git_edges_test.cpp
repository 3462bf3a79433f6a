// Smaller corners where the library and the git program part ways; each compared with git.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "gitcmd/repo.h"
#include "support/git_fixture.h"

namespace {

using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;

// Discarding a file whose only change is a staged mode change leaves nothing listed, as
// `git checkout HEAD -- file` does; with a content change besides, the same.
TEST(GitEdges, DiscardRestoresTheModeToo) {
  for (bool content_too : {false, true}) {
    GitRepo repo;
    repo.write("run.sh", "echo hi\n");
    repo.commit_all("base");
    ::chmod((repo.root() + "/run.sh").c_str(), 0755);
    if (content_too) repo.write("run.sh", "echo bye\n");
    repo.git({"add", "run.sh"});
    ASSERT_NE(repo.porcelain(), "");
    CmdReply r = invoke("git_discard_file", {{"root", repo.root()}, {"path", "run.sh"}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(repo.porcelain(), "") << content_too;
    EXPECT_EQ(repo.git({"ls-files", "-s", "run.sh"}).substr(0, 6), "100644");
    struct stat st;
    ASSERT_EQ(::stat((repo.root() + "/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_EQ(repo.read("run.sh"), "echo hi\n");
  }
}

// The newest commit of a depth-1 clone has no parent there: its files open as added, as
// `git show` lists them.
TEST(GitEdges, ShallowClonesNewestCommitOpensFromHistory) {
  GitRepo source;
  source.write("f.txt", "one\n");
  source.commit_all("first");
  source.write("f.txt", "two\n");
  source.commit_all("second");
  GitRepo clone(false);
  clone.git({"clone", "-q", "--depth", "1", "file://" + source.root(), clone.root()});
  std::string head = clone.rev("HEAD");
  ASSERT_EQ(clone.git({"show", "--name-status", "--format=", "HEAD"}), "A\tf.txt\n");
  CmdReply r = invoke("git_diff_commit_file", {{"root", clone.root()}, {"path", "f.txt"}, {"toSha", head}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["status"], "A");
  EXPECT_EQ(r.value["original"], "");
  EXPECT_EQ(r.value["modified"], "two\n");
}

// Parents and changed files of every listed commit as the git program reports them, in a
// shallow clone whose boundary commit's parent objects are present (fetched for another
// branch), then after a deepen and after an unshallow move the boundary.
TEST(GitEdges, ShallowBoundaryCommitHasNoParentsAsGitShowsIt) {
  GitRepo source;
  for (int i = 1; i <= 5; ++i) {
    source.write("f.txt", std::string(static_cast<size_t>(i), 'x') + "\n");
    if (i == 2) source.write("g.txt", "g\n");
    source.commit_all("c" + std::to_string(i), 1700000000 + i * 100);
  }
  source.git({"branch", "old", "HEAD~3"});
  GitRepo clone(false);
  clone.git({"clone", "-q", "--depth", "3", "file://" + source.root(), clone.root()});
  clone.git({"fetch", "-q", "file://" + source.root(), "+refs/heads/old:refs/remotes/extra/old"});
  auto compare_with_git = [&](const std::string& stage) {
    std::string shas = clone.git({"log", "--format=%H"});
    CmdReply log = invoke("git_log", {{"root", clone.root()}, {"offset", 0}, {"limit", 50}});
    ASSERT_TRUE(log.ok) << log.value;
    size_t listed = 0;
    for (size_t at = 0; at < shas.size(); at = shas.find('\n', at) + 1, ++listed) {
      std::string sha = shas.substr(at, 40);
      std::string parents = clone.git({"log", "-1", "--format=%P", sha});
      size_t count = parents.size() <= 1 ? 0 : (parents.size()) / 41;
      ASSERT_LT(listed, log.value.size()) << stage;
      EXPECT_EQ(log.value[listed]["sha"], sha) << stage;
      EXPECT_EQ(log.value[listed]["parentCount"], count) << stage << " " << sha;
      CmdReply show = invoke("git_show", {{"root", clone.root()}, {"sha", sha}});
      ASSERT_TRUE(show.ok) << show.value;
      EXPECT_EQ(show.value["parentCount"], count) << stage << " " << sha;
      std::string files;
      for (const auto& f : show.value["files"])
        files += f["status"].get<std::string>() + "\t" + f["path"].get<std::string>() + "\n";
      EXPECT_EQ(files, clone.git({"show", "--name-status", "--format=", sha})) << stage << " " << sha;
    }
    EXPECT_EQ(listed, log.value.size()) << stage;
  };
  compare_with_git("depth 3");
  clone.git({"fetch", "-q", "--deepen", "1", "origin"});
  compare_with_git("deepened");
  clone.git({"fetch", "-q", "--unshallow", "origin"});
  compare_with_git("unshallow");
}

TEST(GitEdges, SplitIndexGetsItsOwnSentenceInTheSummary) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.git({"update-index", "--split-index"});
  repo.write("a.txt", "b\n");
  CmdReply r = invoke("git_diff_summary", {{"root", repo.root()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, gitcmd::kSplitIndexText);
}

}  // namespace
