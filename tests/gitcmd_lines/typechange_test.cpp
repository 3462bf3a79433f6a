// "Revert change" on a link that became a regular file, with the git program as the oracle: the
// link comes back as `git checkout -- l` writes it, or nothing is written.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;

struct LinkBecameFile {
  GitRepo repo;
  LinkBecameFile() {
    repo.write("a.txt", "A\n");
    fs::create_symlink("a.txt", repo.root() + "/l");
    repo.commit_all("base");
    fs::remove(repo.root() + "/l");
    repo.write("l", "top\nmore\n");
  }
  // The view's texts: the link's target against the file; the lines as the page sends them.
  CmdReply revert(int start, int end) {
    CmdReply diff = invoke("git_diff_file", {{"root", repo.root()}, {"path", "l"}, {"staged", false}});
    EXPECT_TRUE(diff.ok) << diff.value;
    EXPECT_EQ(diff.value["original"], "a.txt");
    return invoke("git_discard_lines", {{"root", repo.root()},
                                        {"path", "l"},
                                        {"startLine", start},
                                        {"endLine", end},
                                        {"originalStartLine", 1},
                                        {"originalEndLine", 1},
                                        {"workContent", diff.value["modified"]},
                                        {"baseContent", diff.value["original"]}});
  }
};

TEST(TypeChangeRevert, TheWholeChangeBringsTheLinkBack) {
  LinkBecameFile f;
  ASSERT_EQ(f.repo.porcelain(), " T l\n");
  // The page's diff offers the one change: the target line against all three view lines.
  CmdReply r = f.revert(1, 3);
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(f.repo.root() + "/l")));
  EXPECT_EQ(fs::read_symlink(f.repo.root() + "/l").string(), "a.txt");
  EXPECT_EQ(f.repo.read("a.txt"), "A\n");
  EXPECT_EQ(f.repo.porcelain(), "");
}

TEST(TypeChangeRevert, PartOfTheChangeIsRefusedAndNothingIsWritten) {
  LinkBecameFile f;
  CmdReply r = f.revert(1, 1);
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("was a symbolic link"), std::string::npos) << r.value;
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(f.repo.root() + "/l")));
  EXPECT_EQ(f.repo.read("l"), "top\nmore\n");
  EXPECT_EQ(f.repo.porcelain(), " T l\n");
}

}  // namespace
