// git_commit: trimming, the refusals and the stored message.
#include <gtest/gtest.h>

#include "gitcmd/commit.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;

// Only the ends are trimmed, and a multi-byte space must go whole: "a\n\nb" comes back unchanged,
// while " \n\t " becomes empty.
TEST(TrimUnicodeWhiteSpace, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  \t\nmsg\r\n ", "msg"},
      {"\xE3\x80\x80\xC2\xA0msg\xC2\x85\xE2\x80\xA8", "msg"},          // ideographic space, NBSP, NEL, LS
      {"\xE1\x9A\x80x y\xE2\x80\xAF\xE2\x81\x9F", "x y"},              // U+1680, U+202F, U+205F
      {"\xE2\x80\x8Bkeep\xE2\x80\x8B", "\xE2\x80\x8Bkeep\xE2\x80\x8B"},  // zero width space is no white space
      {"a\n\nb", "a\n\nb"},
      {" \n\t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

TEST(GitCommit, RootCommitStoresTrimmedMessage) {
  GitRepo g;
  // Nothing is staged here either, so this also pins the order of the refusals: the empty message
  // is reported first.
  EXPECT_EQ(git_commit(g.root(), " \n ").error(), "commit message cannot be empty");
  EXPECT_EQ(git_commit(g.root(), "msg").error(), "nothing staged to commit");
  g.write("a.txt", "a\n");
  g.git({"add", "a.txt"});
  auto id = git_commit(g.root(), "\n  Subject line\n\nBody text\n\n  ");
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, g.rev("HEAD"));
  EXPECT_EQ(g.rev("main"), *id);
  std::string raw = g.git({"cat-file", "commit", *id});
  // A raw commit object is header lines, a blank line, then the message. The first "\n\n" ends the
  // headers, so the blank line inside the body does not disturb the search, and the exact match
  // proves no final newline is added.
  EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), "Subject line\n\nBody text");
  EXPECT_EQ(g.git({"rev-list", "--count", "HEAD"}), "1\n");
}

TEST(GitCommit, NothingStagedWhenOnlyWorkTreeChanged) {
  GitRepo g;
  g.write("a.txt", "a\n");
  std::string first = g.commit_all("base");
  g.write("a.txt", "changed\n");
  g.write("u.txt", "u\n");
  // The index still equals the tree of HEAD; an edited tracked file and an untracked one do not
  // count as staged.
  EXPECT_EQ(git_commit(g.root(), "x").error(), "nothing staged to commit");
  g.git({"add", "a.txt"});
  auto id = git_commit(g.root(), "second");
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(g.rev("HEAD~1"), first);
  EXPECT_EQ(g.porcelain(), "?? u.txt\n");
}

TEST(GitCommit, UnmergedIndexGivesGitErrorText) {
  GitRepo g;
  g.conflict("f.txt");
  // The conflicted index cannot be written as a tree, and the underlying error text must come
  // through whole, with class and code.
  EXPECT_EQ(git_commit(g.root(), "merge").error(),
            "cannot create a tree from a not fully merged index.; class=Index (10); code=Unmerged (-10)");
}

TEST(GitCommit, NotARepository) {
  GitRepo g(false);
  EXPECT_EQ(git_commit(g.root(), "x").error(), "not a git repository");
}
