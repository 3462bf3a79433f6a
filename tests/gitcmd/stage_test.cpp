// Whole-file stage, unstage and discard, checked against the git CLI.
#include <gtest/gtest.h>

#include <filesystem>

#include "gitcmd/stage.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;
namespace fs = std::filesystem;

namespace {

// Uses EXPECT, not ASSERT, so after a failed call the test goes on and the comparisons with git
// still show what state was left behind.
void ok(const base::Status& s) { EXPECT_TRUE(s.ok()) << s.error(); }

}  // namespace

TEST(GitStage, AddsAndStagesDeletion) {
  GitRepo g;
  g.write("a.txt", "one\n");
  g.commit_all("base");
  g.write("a.txt", "two\n");
  g.write("dir/new.txt", "new\n");
  ok(git_stage(g.root(), "a.txt"));
  ok(git_stage(g.root(), "dir/new.txt"));
  EXPECT_EQ(g.git({"show", ":a.txt"}), "two\n");
  // In porcelain output the first column is the staged change and the second the work tree change.
  // The blank second column shows that index and work file agree.
  EXPECT_EQ(g.porcelain(), "M  a.txt\nA  dir/new.txt\n");
  // The index holds "two" at this point. Staging the now missing file replaces that staged edit
  // with a deletion, so M turns into D, and the other entry stays as it was.
  fs::remove(g.root() + "/a.txt");
  ok(git_stage(g.root(), "a.txt"));
  EXPECT_EQ(g.porcelain(), "D  a.txt\nA  dir/new.txt\n");
}

// A link whose target cannot be followed (here: itself) is still an entry of the work tree:
// it is staged as the link, as `git add` does, never as a deletion.
TEST(GitStage, OnlyMissingFilesStageADeletion) {
  GitRepo g;
  // Committed first as a regular file, so that taking the link for a missing file would leave a
  // staged deletion behind.
  g.write("loop", "x\n");
  g.commit_all("base");
  fs::remove(g.root() + "/loop");
  fs::create_symlink("loop", g.root() + "/loop");  // stat fails with ELOOP, not ENOENT
  ok(git_stage(g.root(), "loop"));
  // The line starts with the six-digit mode, and 120000 is git's mode for a symbolic link. The
  // blob holds the target path itself, without a newline.
  EXPECT_EQ(g.git({"ls-files", "--stage", "loop"}).substr(0, 6), "120000");
  EXPECT_EQ(g.git({"show", ":loop"}), "loop");
}

// The path has no ".." and is relative, so its text alone gives no reason to refuse it; the link
// in the work tree has to be noticed. The empty listing shows that nothing was added before the
// refusal.
TEST(GitStage, LinkedFolderCannotBringOutsideContentIn) {
  GitRepo g;
  g.temp().write("outside/secret.txt", "secret");
  fs::create_symlink(g.temp().str() + "/outside", g.root() + "/link");
  EXPECT_EQ(git_stage(g.root(), "link/secret.txt").error(), "path escapes repository: link/secret.txt");
  EXPECT_EQ(g.git({"ls-files", "--stage"}), "");
}

TEST(GitStage, PathChecksComeAfterOpen) {
  GitRepo g;
  EXPECT_EQ(git_stage(g.root(), "").error(), "path cannot be empty");
  EXPECT_EQ(git_unstage(g.root(), "../x").error(), "path escapes repository: ../x");
  EXPECT_EQ(git_discard_file(g.root(), "/x").error(), "path must be relative: /x");
  // Both arguments are bad here, and the error about the workspace wins, which proves the order:
  // open first, then check the path.
  EXPECT_EQ(git_stage(g.root() + "/nope", "").error(), "workspace path does not exist");
}

// A batch goes on past the files that fail, reports each of them, and stages the rest just as
// one call per file would.
TEST(GitStagePaths, FailingFilesAreReportedAndTheRestStaged) {
  GitRepo g;
  g.write("a.txt", "one\n");
  g.write("gone.txt", "x\n");
  g.write("loop", "x\n");
  g.commit_all("base");
  g.write("a.txt", "two\n");
  g.write("dir/new.txt", "new\n");
  fs::remove(g.root() + "/gone.txt");
  fs::remove(g.root() + "/loop");
  fs::create_symlink("loop", g.root() + "/loop");
  g.temp().write("outside/secret.txt", "secret");
  fs::create_symlink(g.temp().str() + "/outside", g.root() + "/out");
  // Only two of the six paths fail. "gone.txt" is no failure, since a missing tracked file is
  // staged as a deletion, and the entries after a failing one are still handled.
  auto failed = git_stage_paths(g.root(), {"a.txt", "loop", "out/secret.txt", "../x", "gone.txt", "dir/new.txt"});
  // The call itself succeeds even when single files fail; those are listed in the order they were
  // asked for. It returns an error of its own when the workspace cannot be opened, as the last
  // check shows.
  ASSERT_TRUE(failed.ok()) << failed.error();
  ASSERT_EQ(failed->size(), 2u);
  EXPECT_EQ((*failed)[0].path, "out/secret.txt");
  EXPECT_EQ((*failed)[0].error, "path escapes repository: out/secret.txt");
  EXPECT_EQ((*failed)[1].path, "../x");
  EXPECT_EQ((*failed)[1].error, "path escapes repository: ../x");
  // The looping link is staged as a link (a type change, which --name-status shows as T).
  EXPECT_EQ(g.git({"diff", "--cached", "--name-status"}), "M\ta.txt\nA\tdir/new.txt\nD\tgone.txt\nT\tloop\n");
  EXPECT_EQ(git_stage_paths(g.root() + "/nope", {"a.txt"}).error(), "workspace path does not exist");
}

TEST(GitUnstage, RestoresHeadVersionLiterally) {
  GitRepo g;
  g.write("a.txt", "a\n");
  g.write("[ab].txt", "glob\n");
  g.commit_all("base");
  g.write("a.txt", "a2\n");
  g.write("[ab].txt", "glob2\n");
  g.write("fresh.txt", "f\n");
  g.git({"add", "-A"});
  ok(git_unstage(g.root(), "[ab].txt"));
  // Only the file named "[ab].txt" left the index; "a.txt" (which the pattern would match) did not.
  EXPECT_EQ(g.porcelain(), " M [ab].txt\nM  a.txt\nA  fresh.txt\n");
  // HEAD has no version of this file to restore, so its index entry is removed and the file
  // becomes untracked.
  ok(git_unstage(g.root(), "fresh.txt"));
  EXPECT_EQ(g.porcelain(), " M [ab].txt\nM  a.txt\n?? fresh.txt\n");
  // Unstaging touches the index only: the edited work file keeps its content.
  EXPECT_EQ(g.read("a.txt"), "a2\n");
}

TEST(GitUnstage, WithoutCommitsRemovesFromIndex) {
  GitRepo g;
  g.write("a.txt", "a\n");
  g.git({"add", "a.txt"});
  ok(git_unstage(g.root(), "a.txt"));
  EXPECT_EQ(g.porcelain(), "?? a.txt\n");
}

TEST(GitUnstage, ClearsConflictEntries) {
  GitRepo g;
  g.conflict("f.txt");
  ok(git_unstage(g.root(), "f.txt"));
  // The mode (6), a space, the id (40) and another space fill 48 characters, so the rest starts at
  // the stage number. Comparing all of it also proves that a single stage 0 entry replaced the
  // conflict stages.
  EXPECT_EQ(g.git({"ls-files", "--stage", "f.txt"}).substr(48), "0\tf.txt\n");
  EXPECT_EQ(g.git({"show", ":f.txt"}), "ours\n");
}

TEST(GitDiscardFile, GlobNamedFileDiscardsOnlyItself) {
  GitRepo g;
  g.write("a.txt", "a\n");
  g.write("[ab].txt", "glob\n");
  g.commit_all("base");
  g.write("a.txt", "a work\n");
  g.write("[ab].txt", "glob staged\n");
  // The literal marker makes the git program take the brackets as part of the name; as a plain
  // pattern they could match "a.txt" too.
  g.git({"add", ":(literal)[ab].txt"});
  g.write("[ab].txt", "glob work\n");
  // Three versions exist by now: "glob" in HEAD, "glob staged" in the index and "glob work" on
  // disk. Discarding puts the HEAD version in both other places, so the file vanishes from the
  // status.
  ok(git_discard_file(g.root(), "[ab].txt"));
  EXPECT_EQ(g.read("[ab].txt"), "glob\n");
  EXPECT_EQ(g.read("a.txt"), "a work\n");
  EXPECT_EQ(g.porcelain(), " M a.txt\n");
}

// A file that HEAD does not have has no older version to go back to, so discarding it deletes it,
// along with its index entry if it was staged.
TEST(GitDiscardFile, NewFileLeavesIndexAndDisk) {
  GitRepo g;
  g.write("base.txt", "b\n");
  g.commit_all("base");
  g.write("added.txt", "x\n");
  g.git({"add", "added.txt"});
  g.write("untracked.txt", "u\n");
  ok(git_discard_file(g.root(), "added.txt"));
  ok(git_discard_file(g.root(), "untracked.txt"));
  EXPECT_FALSE(g.exists("added.txt"));
  EXPECT_FALSE(g.exists("untracked.txt"));
  EXPECT_EQ(g.porcelain(), "");
  // Neither in HEAD, the index nor on disk: there is nothing to undo, and that counts as success.
  ok(git_discard_file(g.root(), "never-existed.txt"));
}

TEST(GitDiscardFile, LinkToOutsideIsRemovedNotFollowed) {
  GitRepo g;
  g.write("base.txt", "b\n");
  g.commit_all("base");
  g.temp().write("outside/keep.txt", "keep");
  fs::create_symlink(g.temp().str() + "/outside/keep.txt", g.root() + "/link");
  // The link is an untracked entry, so it is deleted like any new file, while its target stays.
  ok(git_discard_file(g.root(), "link"));
  EXPECT_FALSE(g.exists("link"));
  EXPECT_EQ(g.temp().read("outside/keep.txt"), "keep");
  fs::create_symlink(g.temp().str() + "/outside", g.root() + "/dirlink");
  // Now the link is a folder on the way to the file. Deleting through it would remove the outside
  // file, so the call is refused.
  EXPECT_FALSE(git_discard_file(g.root(), "dirlink/keep.txt").ok());
  EXPECT_EQ(g.temp().read("outside/keep.txt"), "keep");
}
