// Merges at their edges, with the git program as the oracle: the side taken brings its mode,
// markers that a document shows on every side are no leftover of the conflict, and a
// conflicted file cannot be emptied by reverting lines of a diff against nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "support/git_fixture.h"

namespace {

using nlohmann::json;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;

bool executable(const GitRepo& repo, const std::string& rel) {
  struct stat st;
  return ::stat((repo.root() + "/" + rel).c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// The mode (six digits) of `path`'s stage `stage` entry in the index.
std::string staged_mode(const GitRepo& repo, const std::string& path, int stage) {
  std::string all = repo.git({"ls-files", "-s", "--", path});
  std::string tag = " " + std::to_string(stage) + "\t";
  size_t at = all.find(tag);
  if (at == std::string::npos) return "";
  size_t line = all.rfind('\n', at);
  return all.substr(line == std::string::npos ? 0 : line + 1, 6);
}

// main and "other" both change run.sh; "other" also makes it executable.
void conflicting_modes(const GitRepo& repo) {
  repo.write("run.sh", "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("run.sh", "theirs\n");
  repo.git({"update-index", "--chmod=+x", "run.sh"});
  ::chmod((repo.root() + "/run.sh").c_str(), 0755);
  repo.commit_all("other");
  repo.git({"checkout", "-q", "main"});
  repo.write("run.sh", "ours\n");
  repo.commit_all("main");
  EXPECT_NE(repo.try_git({"merge", "--no-edit", "other"}).status, 0);
}

TEST(MergeEdges, TakingASideStagesThatSidesMode) {
  for (const char* side : {"ours", "theirs"}) {
    GitRepo repo;
    conflicting_modes(repo);
    const std::string want = staged_mode(repo, "run.sh", std::string(side) == "ours" ? 2 : 3);
    ASSERT_EQ(want, std::string(side) == "ours" ? "100644" : "100755");
    CmdReply r = invoke("git_resolve_side", {{"root", repo.root()}, {"path", "run.sh"}, {"side", side}});
    ASSERT_TRUE(r.ok) << side << ": " << r.value;
    EXPECT_EQ(staged_mode(repo, "run.sh", 0), want) << side;
    EXPECT_EQ(executable(repo, "run.sh"), want == "100755") << side;
    // Nothing left between the index and the work tree, as after `git checkout --{side}` + add.
    EXPECT_EQ(repo.git({"diff", "--", "run.sh"}), "") << side;
  }
}

const std::string kDocument =
    "How a conflict looks:\n<<<<<<< ours\nmine\n=======\nyours\n>>>>>>> theirs\nend\n";

// doc.md shows a conflict block in every version; a.txt conflicts for real.
void merge_with_a_marker_document(const GitRepo& repo, const std::string& doc_main, const std::string& doc_other) {
  repo.write("doc.md", kDocument);
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("a.txt", "other\n");
  repo.write("doc.md", doc_other);
  repo.commit_all("other");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "main\n");
  repo.write("doc.md", doc_main);
  repo.commit_all("main");
  EXPECT_NE(repo.try_git({"merge", "--no-edit", "other"}).status, 0);
}

TEST(MergeEdges, MarkersEveryVersionShowsDoNotBlockFinishing) {
  // Merged cleanly by git: each side changed another line of the document.
  GitRepo clean;
  merge_with_a_marker_document(clean, "Intro\n" + kDocument, kDocument + "Outro\n");
  ASSERT_EQ(clean.read("doc.md"), "Intro\n" + kDocument + "Outro\n");
  ASSERT_TRUE(invoke("git_resolve_side", {{"root", clean.root()}, {"path", "a.txt"}, {"side", "ours"}}).ok);
  CmdReply done = invoke("git_merge_continue", {{"root", clean.root()}, {"message", ""}});
  EXPECT_TRUE(done.ok) << done.value;

  // Conflicted, then resolved in a terminal with `git add` keeping the document's own block;
  // staging it here and resolving it with that text are accepted too.
  GitRepo terminal;
  merge_with_a_marker_document(terminal, "Main intro\n" + kDocument, "Other intro\n" + kDocument);
  ASSERT_TRUE(invoke("git_resolve_side", {{"root", terminal.root()}, {"path", "a.txt"}, {"side", "ours"}}).ok);
  const std::string resolved = "Both intros\n" + kDocument;
  CmdReply by_text = invoke("git_resolve_file", {{"root", terminal.root()}, {"path", "doc.md"}, {"content", resolved}});
  EXPECT_TRUE(by_text.ok) << by_text.value;
  terminal.write("doc.md", resolved);
  terminal.git({"add", "doc.md"});
  done = invoke("git_merge_continue", {{"root", terminal.root()}, {"message", ""}});
  EXPECT_TRUE(done.ok) << done.value;
  EXPECT_EQ(terminal.git({"show", "HEAD:doc.md"}), resolved);
}

TEST(MergeEdges, MarkersTheConflictLeftAreRefusedUntilTheUserConfirms) {
  GitRepo repo;
  merge_with_a_marker_document(repo, "Main intro\n" + kDocument, "Other intro\n" + kDocument);
  const std::string left = repo.read("doc.md");  // one block more than any version
  const std::string refusal = "doc.md still holds conflict markers (<<<<<<< ======= >>>>>>>) — remove them first";
  EXPECT_EQ(invoke("git_stage", {{"root", repo.root()}, {"path", "doc.md"}}).value, refusal);
  EXPECT_EQ(invoke("git_resolve_file", {{"root", repo.root()}, {"path", "doc.md"}, {"content", left}}).value, refusal);
  ASSERT_TRUE(invoke("git_resolve_side", {{"root", repo.root()}, {"path", "a.txt"}, {"side", "ours"}}).ok);
  repo.git({"add", "doc.md"});
  std::string head = repo.rev("HEAD");
  json args = {{"root", repo.root()}, {"message", ""}};
  EXPECT_EQ(invoke("git_merge_continue", args).value, "can't finish the merge: " + refusal);
  args["allowMarkers"] = false;
  EXPECT_EQ(invoke("git_merge_continue", args).value, "can't finish the merge: " + refusal);
  EXPECT_EQ(repo.rev("HEAD"), head);
  args["allowMarkers"] = true;
  CmdReply done = invoke("git_merge_continue", args);
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(repo.git({"show", "HEAD:doc.md"}), left);
  EXPECT_EQ(repo.git({"rev-list", "--parents", "-n", "1", "HEAD"}).size(), 3 * 40 + 3u);
}

TEST(MergeEdges, RevertingLinesOfAConflictedFileIsRefused) {
  GitRepo repo;
  conflicting_modes(repo);
  const std::string before = repo.read("run.sh");
  CmdReply diff = invoke("git_diff_file", {{"root", repo.root()}, {"path", "run.sh"}, {"staged", false}});
  ASSERT_TRUE(diff.ok) << diff.value;
  std::string work = diff.value["modified"];
  uint64_t lines = std::count(work.begin(), work.end(), '\n');
  // The whole file shows as added: reverting that change would delete every line.
  CmdReply r = invoke("git_discard_lines", {{"root", repo.root()}, {"path", "run.sh"}, {"startLine", 1},
                                            {"endLine", lines}, {"originalStartLine", 1}, {"originalEndLine", 0},
                                            {"workContent", work}, {"baseContent", diff.value["original"]}});
  EXPECT_EQ(r.value, "this file is in conflict — resolve it first (it has no staged version to revert to)");
  EXPECT_EQ(repo.read("run.sh"), before);
}

}  // namespace
