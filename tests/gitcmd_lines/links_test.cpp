// Symbolic links through the diff view's actions, with the git program as the oracle: a link's
// text is its target, never the content of the file it points to.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;

std::string link_target(const GitRepo& repo, const std::string& rel) {
  return fs::read_symlink(repo.root() + "/" + rel).string();
}

bool is_link(const GitRepo& repo, const std::string& rel) {
  return fs::is_symlink(fs::symlink_status(repo.root() + "/" + rel));
}

void repoint(const GitRepo& repo, const std::string& rel, const std::string& target) {
  fs::remove(repo.root() + "/" + rel);
  fs::create_symlink(target, repo.root() + "/" + rel);
}

// a.txt and b.txt hold text; `link` points at a.txt in HEAD and the index, at b.txt in the
// work tree.
struct Repointed {
  GitRepo repo;
  Repointed() {
    repo.write("a.txt", "A\n");
    repo.write("b.txt", "B\n");
    fs::create_symlink("a.txt", repo.root() + "/link");
    repo.commit_all("base");
    repoint(repo, "link", "b.txt");
  }
};

// The change as the diff view loads it and as it sends it back for one line on each side.
json one_line_change(const GitRepo& repo, const std::string& cmd, const json& diff) {
  if (cmd == "git_discard_lines")
    return {{"root", repo.root()},        {"path", "link"},
            {"startLine", 1},             {"endLine", 1},
            {"originalStartLine", 1},     {"originalEndLine", 1},
            {"workContent", diff["modified"]}, {"baseContent", diff["original"]}};
  return {{"root", repo.root()}, {"path", "link"},   {"oldStart", 1},
          {"oldEnd", 1},         {"newStart", 1},   {"newEnd", 1},
          {"expectedOld", diff["original"]}, {"expectedNew", diff["modified"]}};
}

TEST(Links, DiffShowsTheTargetsAsTheGitProgramDoes) {
  Repointed f;
  CmdReply diff = invoke("git_diff_file", {{"root", f.repo.root()}, {"path", "link"}, {"staged", false}});
  ASSERT_TRUE(diff.ok) << diff.value;
  EXPECT_EQ(diff.value["original"], "a.txt");
  EXPECT_EQ(diff.value["modified"], "b.txt");
  EXPECT_EQ(diff.value["isBinary"], false);
  // The git program's patch has exactly these two lines as its change.
  std::string patch = f.repo.git({"diff", "link"});
  EXPECT_NE(patch.find("\n-a.txt\n"), std::string::npos) << patch;
  EXPECT_NE(patch.find("\n+b.txt\n"), std::string::npos) << patch;
}

TEST(Links, RevertRewritesTheLinkAndLeavesItsTargetAlone) {
  Repointed f;
  CmdReply diff = invoke("git_diff_file", {{"root", f.repo.root()}, {"path", "link"}, {"staged", false}});
  ASSERT_TRUE(diff.ok) << diff.value;
  CmdReply r = invoke("git_discard_lines", one_line_change(f.repo, "git_discard_lines", diff.value));
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_TRUE(is_link(f.repo, "link"));
  EXPECT_EQ(link_target(f.repo, "link"), "a.txt");
  EXPECT_EQ(f.repo.read("a.txt"), "A\n");
  EXPECT_EQ(f.repo.read("b.txt"), "B\n");
  EXPECT_EQ(f.repo.porcelain(), "");
}

TEST(Links, StageAndUnstageRecordTheLinkTextAsGitAddDoes) {
  Repointed f;
  CmdReply diff = invoke("git_diff_file", {{"root", f.repo.root()}, {"path", "link"}, {"staged", false}});
  ASSERT_TRUE(diff.ok) << diff.value;
  CmdReply r = invoke("git_stage_lines", one_line_change(f.repo, "git_stage_lines", diff.value));
  ASSERT_TRUE(r.ok) << r.value;
  std::string ours = f.repo.git({"ls-files", "--stage", "link"});
  EXPECT_EQ(f.repo.git({"diff", "link"}), "");
  f.repo.git({"reset", "-q"});
  f.repo.git({"add", "link"});
  EXPECT_EQ(ours, f.repo.git({"ls-files", "--stage", "link"}));
  EXPECT_EQ(ours.substr(0, 6), "120000");

  // And back out of the index: the staged view's sides are the index and HEAD.
  CmdReply staged = invoke("git_diff_file", {{"root", f.repo.root()}, {"path", "link"}, {"staged", true}});
  ASSERT_TRUE(staged.ok) << staged.value;
  json args = one_line_change(f.repo, "git_unstage_lines", staged.value);
  args["expectedOld"] = staged.value["modified"];
  args["expectedNew"] = staged.value["original"];
  r = invoke("git_unstage_lines", args);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(f.repo.git({"diff", "--cached", "link"}), "");
  EXPECT_EQ(f.repo.git({"ls-files", "--stage", "link"}).substr(0, 6), "120000");
  EXPECT_EQ(link_target(f.repo, "link"), "b.txt");
}

// A link leading out of the work tree is shown and reverted by its text: whatever it points at
// is never read or written.
TEST(Links, ALinkLeadingOutsideIsHandledByItsTextAlone) {
  GitRepo repo;
  repo.temp().write("outside.txt", "outside\n");
  repo.write("a.txt", "A\n");
  fs::create_symlink("a.txt", repo.root() + "/link");
  repo.commit_all("base");
  std::string outside = repo.temp().str() + "/outside.txt";
  repoint(repo, "link", outside);
  CmdReply diff = invoke("git_diff_file", {{"root", repo.root()}, {"path", "link"}, {"staged", false}});
  ASSERT_TRUE(diff.ok) << diff.value;
  EXPECT_EQ(diff.value["modified"], outside);
  CmdReply r = invoke("git_discard_lines", one_line_change(repo, "git_discard_lines", diff.value));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(link_target(repo, "link"), "a.txt");
  EXPECT_EQ(repo.temp().read("outside.txt"), "outside\n");
}

// `git_stage` of a link records the link whatever its target: missing, a loop, or fine; the
// index afterwards equals what `git add` makes of the same work tree.
TEST(Links, StagingALinkMatchesGitAddWhateverItsTarget) {
  struct Case {
    const char* name;
    bool tracked;
    const char* target;
  };
  for (const Case& c : {Case{"untracked, target missing", false, "missing.txt"},
                        Case{"tracked, target missing", true, "missing.txt"},
                        Case{"tracked, pointing at itself", true, "link"},
                        Case{"untracked, fine", false, "a.txt"}}) {
    GitRepo repo;
    repo.write("a.txt", "A\n");
    if (c.tracked) fs::create_symlink("a.txt", repo.root() + "/link");
    repo.commit_all("base");
    repoint(repo, "link", c.target);
    CmdReply r = invoke("git_stage", {{"root", repo.root()}, {"path", "link"}});
    ASSERT_TRUE(r.ok) << c.name << ": " << r.value;
    std::string ours = repo.git({"ls-files", "--stage"});
    std::string status = repo.porcelain();
    repo.git({"reset", "-q"});
    repo.git({"add", "link"});
    EXPECT_EQ(ours, repo.git({"ls-files", "--stage"})) << c.name;
    EXPECT_EQ(status, repo.porcelain()) << c.name;
  }
}

}  // namespace
