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
