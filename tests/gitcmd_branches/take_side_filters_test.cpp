// "Take ours/theirs" writes the chosen side as the git program's checkout of it writes it, with
// `git checkout --ours/--theirs` on a copy of the same repository as the oracle.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;

struct SideCase {
  const char* name;
  const char* attributes;  // .gitattributes, or "" for none
  const char* autocrlf;    // core.autocrlf, or ""
  const char* side;
};

class TakeSideThroughFilters : public testing::TestWithParam<SideCase> {};

// Both repositories reach the same conflict; the first is resolved by the app, the second by
// the git program.
void conflicted(const GitRepo& repo, const SideCase& c) {
  if (*c.autocrlf) repo.git({"config", "core.autocrlf", c.autocrlf});
  if (*c.attributes) repo.write(".gitattributes", c.attributes);
  repo.write("f.txt", "one\ntwo\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("f.txt", "one\nTHEIRS\n");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.write("f.txt", "one\nOURS\n");
  repo.commit_all("ours");
  repo.try_git({"merge", "topic"});
}

TEST_P(TakeSideThroughFilters, TheWorkFileIsWhatCheckoutWrites) {
  const SideCase& c = GetParam();
  GitRepo app, git;
  conflicted(app, c);
  conflicted(git, c);
  CmdReply r = invoke("git_resolve_side", {{"root", app.root()}, {"path", "f.txt"}, {"side", c.side}});
  ASSERT_TRUE(r.ok) << r.value;
  git.git({"checkout", std::string("--") + c.side, "--", "f.txt"});
  git.git({"add", "f.txt"});
  EXPECT_EQ(app.read("f.txt"), git.read("f.txt"));
  EXPECT_EQ(app.git({"ls-files", "-s", "f.txt"}), git.git({"ls-files", "-s", "f.txt"}));
  // Nothing is left to stage: the work file is the index version in the work tree's form.
  EXPECT_EQ(app.git({"status", "--porcelain", "--", "f.txt"}), git.git({"status", "--porcelain", "--", "f.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeSideThroughFilters,
                         testing::Values(SideCase{"eol_crlf_theirs", "*.txt text eol=crlf\n", "", "theirs"},
                                         SideCase{"eol_crlf_ours", "*.txt text eol=crlf\n", "", "ours"},
                                         SideCase{"autocrlf_theirs", "", "true", "theirs"},
                                         SideCase{"plain_theirs", "", "", "theirs"}),
                         [](const testing::TestParamInfo<SideCase>& info) { return std::string(info.param.name); });

}  // namespace
