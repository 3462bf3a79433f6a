// A real conflicted merge made with git, read and resolved through the commands, concluded or
// thrown away, and checked with git itself.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "reply_text.h"
#include "support/git_fixture.h"

namespace {

using nlohmann::json;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;
using testing_support::reply_text;

// Stops real merges, a cherry-pick and a rebase on conflicts, drives the merge commands over them,
// and checks replies, index, work tree and commits with git. ConflictedMerge prepares a merge with
// four kinds of conflict, and diverge prepares two branches that clash in one file. The usual path
// is to read the state, resolve each path by text, by side or by deletion, and then continue;
// aborting throws the merge away instead. Conflicts live as extra stages in the index, so
// continuing depends on what the earlier steps staged. The run stamp is cut out of replies or
// compared apart, since it differs from run to run.
const std::string kImageBase("PNG\0base", 8);
// The lengths are given because a plain literal would end at the NUL: "PNG", the NUL and "ours"
// make 3 + 1 + 4 = 8 bytes. The NUL is also what makes git take the file for binary.
const std::string kImageOurs("PNG\0ours", 8);
const std::string kImageTheirs("PNG\0theirs", 10);

// Drops the line breaks at the end of git's output, so that an object id can be placed inside an
// expected JSON text.
std::string line(const std::string& s) {
  std::string out = s;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

json root_args(const GitRepo& repo) { return {{"root", repo.root()}}; }

// The merge state's reply without its run stamp (which differs from run to run), after checking
// that an operation in progress has one.
std::string merge_state_text(const GitRepo& repo) {
  std::string text = reply_text("git_merge_in_progress", root_args(repo));
  json value = json::parse(text);
  // The stamp is checked here because it is cut out below: a non-empty string while an operation
  // runs, null otherwise.
  if (value["inProgress"] == true) {
    EXPECT_TRUE(value["operationStamp"].is_string() && !value["operationStamp"].get<std::string>().empty()) << text;
  } else {
    EXPECT_TRUE(value["operationStamp"].is_null()) << text;
  }
  // The pattern takes the comma before the key along with it, so the rest stays valid JSON and can
  // be compared byte for byte, key order included.
  return std::regex_replace(text, std::regex(R"re(,"operationStamp":(null|"[^"]*"))re"), "");
}

// Without a key only root and path are sent, as git_resolve_delete takes them. A key with an empty
// value is still sent.
json path_args(const GitRepo& repo, const std::string& path, const std::string& key = "",
               const std::string& value = "") {
  json a = {{"root", repo.root()}, {"path", path}};
  if (!key.empty()) a[key] = value;
  return a;
}

// main and feature both change a text file, a file's white space and an image; feature deletes
// a file that main changes. `git merge feature` stops with four conflicts.
struct ConflictedMerge {
  GitRepo repo;
  // In the merge, main_tip is HEAD ("ours") and the first parent of the later merge commit;
  // feature_tip is "theirs" and the second parent.
  std::string main_tip, feature_tip;
  ConflictedMerge() {
    repo.write("dir/content.txt", "one\ntwo\nthree\n");
    repo.write("ws.txt", "alpha beta\n");
    repo.write("moddel.txt", "keep me\n");
    repo.write("image.bin", kImageBase);
    // Neither side touches this file after the base commit, so it serves as the path that is not
    // in conflict.
    repo.write("clean.txt", "clean\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("dir/content.txt", "one\nTWO from feature\nthree\n");
    // Two spaces here against a tab on main: the versions differ in white space alone, and that
    // must still count as a conflict.
    repo.write("ws.txt", "alpha  beta\n");
    repo.git({"rm", "-q", "moddel.txt"});
    repo.write("image.bin", kImageTheirs);
    // The message has a body so that the tests can see that only its first line is reported as the
    // summary.
    feature_tip = repo.commit_all("Feature work\n\nbody");
    repo.git({"checkout", "-q", "main"});
    repo.write("dir/content.txt", "one\ntwo from main\nthree\n");
    repo.write("ws.txt", "alpha\tbeta\n");
    repo.write("moddel.txt", "changed on main\n");
    repo.write("image.bin", kImageOurs);
    main_tip = repo.commit_all("main work");
    // Git exits with a non-zero status when it stops on conflicts. This is EXPECT because the
    // ASSERT macros return from the function, which does not compile in a constructor.
    EXPECT_NE(repo.try_git({"merge", "--no-edit", "feature"}).status, 0);
  }
};

// main and a branch "side" each change a.txt after a common base; returns side's tip.
std::string diverge(const GitRepo& repo, const std::string& side_message) {
  // Both branches rewrite the same single line, so a merge, cherry-pick or rebase between them
  // must stop on a.txt. The repository is left on main.
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("a.txt", "side\n");
  std::string side = repo.commit_all(side_message);
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "main\n");
  repo.commit_all("main");
  return side;
}

TEST(MergeState, ReportsTheMergeAndItsConflicts) {
  ConflictedMerge m;
  EXPECT_EQ(merge_state_text(m.repo),
            R"({"inProgress":true,"operation":"merge","sourceBranch":"feature","sourceSummary":"Feature work","sourceCommit":")" +
                m.feature_tip + R"(","headCommit":")" + m.main_tip + R"("})");

  CmdReply conflicts = invoke("git_conflicts", root_args(m.repo));
  ASSERT_TRUE(conflicts.ok) << conflicts.value;
  ASSERT_EQ(conflicts.value.size(), 4u) << conflicts.value;
  std::vector<std::string> paths;
  for (auto& c : conflicts.value) paths.push_back(c["path"]);
  // The list is sorted by path. The checks by index rely on it: 1 is image.bin and 3 is ws.txt.
  EXPECT_EQ(paths, (std::vector<std::string>{"dir/content.txt", "image.bin", "moddel.txt", "ws.txt"}));
  EXPECT_EQ(conflicts.value[1]["binary"], true);
  // HEAD~1 is the base, since main has one commit after it. The expected object has no "theirs"
  // key because feature deleted the file, and 7 is git's default marker length. It is searched for
  // as text because it is one element of the array.
  std::string moddel = R"({"path":"moddel.txt","base":")" + line(m.repo.rev("HEAD~1:moddel.txt")) +
                       R"(","ours":")" + line(m.repo.rev("HEAD:moddel.txt")) +
                       R"(","conflictType":"modify-delete","binary":false,"markerSize":7})";
  EXPECT_NE(reply_text("git_conflicts", root_args(m.repo)).find(moddel), std::string::npos);
  EXPECT_EQ(conflicts.value[3]["conflictType"], "content");
  EXPECT_EQ(conflicts.value[3]["theirs"], m.repo.rev("feature:ws.txt"));
}

TEST(MergeState, ReadsEachVersionWithItsRefusals) {
  ConflictedMerge m;
  struct Case {
    std::string path, stage;
    bool ok;
    std::string value;
  };
  // For a case that fails, value holds the error text. The cases also pin which check comes first:
  // clean.txt with stage "mine" is refused for the stage, not for being free of conflicts, and
  // "../x" is refused for its path.
  std::vector<Case> cases = {
      {"dir/content.txt", "base", true, "one\ntwo\nthree\n"},
      // "\" is part of a name, not a separator: this names another, unconflicted file.
      {"dir\\content.txt", "base", false, "'dir\\content.txt' is not a conflicted file \u2014 nothing to read"},
      {"dir/content.txt", "ours", true, "one\ntwo from main\nthree\n"},
      {"dir/content.txt", "theirs", true, "one\nTWO from feature\nthree\n"},
      {"ws.txt", "theirs", true, "alpha  beta\n"},
      {"moddel.txt", "theirs", false, "this file has no 'theirs' version — that side deleted the file"},
      {"image.bin", "ours", false,
       "the 'ours' version of this file is a binary blob — it can't be edited as text"},
      {"clean.txt", "mine", false, "stage must be 'base', 'ours' or 'theirs'"},
      {"clean.txt", "ours", false, "'clean.txt' is not a conflicted file — nothing to read"},
      {"../x", "ours", false, "path escapes repository: ../x"},
  };
  for (const Case& c : cases) {
    CmdReply r = invoke("git_read_conflict_file", path_args(m.repo, c.path, "stage", c.stage));
    EXPECT_EQ(r.ok, c.ok) << c.path << " " << c.stage;
    EXPECT_EQ(r.value, c.value) << c.path << " " << c.stage;
  }
  EXPECT_EQ(invoke("git_resolve_side", path_args(m.repo, "moddel.txt", "side", "theirs")).value,
            "this file has no 'theirs' version — that side deleted the file");
  // "base" can be read as a stage but is not a side that can be taken.
  EXPECT_EQ(invoke("git_resolve_side", path_args(m.repo, "moddel.txt", "side", "base")).value,
            "side must be 'ours' or 'theirs'");
  EXPECT_EQ(invoke("git_resolve_side", path_args(m.repo, "clean.txt", "side", "ours")).value,
            "'clean.txt' is not a conflicted file — nothing to resolve");
}

TEST(MergeState, ResolveEveryPathThenContinueMakesTheMergeCommit) {
  ConflictedMerge m;
  GitRepo& repo = m.repo;
  ASSERT_TRUE(invoke("git_resolve_file", path_args(repo, "dir/content.txt", "content", "merged\n")).ok);
  ASSERT_TRUE(invoke("git_resolve_side", path_args(repo, "ws.txt", "side", "ours")).ok);

  // Two conflicts remain: no commit is made.
  EXPECT_EQ(invoke("git_merge_continue", {{"root", repo.root()}, {"message", ""}}).value,
            "there are still unresolved conflicts — resolve every conflicted file first");
  // An unchanged HEAD shows that the refusal came before any commit was made.
  EXPECT_EQ(repo.rev("HEAD"), m.main_tip);

  // The binary file cannot be resolved as text, so a side is taken; for the file feature deleted,
  // the deletion is accepted.
  ASSERT_TRUE(invoke("git_resolve_side", path_args(repo, "image.bin", "side", "theirs")).ok);
  ASSERT_TRUE(invoke("git_resolve_delete", path_args(repo, "moddel.txt")).ok);
  // `ls-files -u` lists unmerged entries only, so empty output means that every conflict has been
  // cleared from the index.
  EXPECT_EQ(repo.git({"ls-files", "-u"}), "");
  EXPECT_EQ(invoke("git_conflicts", root_args(repo)).value, json::array());
  EXPECT_EQ(repo.read("image.bin"), kImageTheirs);
  EXPECT_EQ(repo.read("ws.txt"), "alpha\tbeta\n");
  EXPECT_FALSE(repo.exists("moddel.txt"));

  // A message of white space alone counts as no message, so the default "Merge branch 'feature'"
  // is used.
  CmdReply done = invoke("git_merge_continue", {{"root", repo.root()}, {"message", "  \n "}});
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(done.value, repo.rev("HEAD"));
  std::string commit = repo.git({"cat-file", "-p", "HEAD"});
  // The order of the parents matters: main, which was merged into, comes first, then feature.
  EXPECT_NE(commit.find("parent " + m.main_tip + "\nparent " + m.feature_tip + "\n"), std::string::npos)
      << commit;
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Merge branch 'feature'\n");
  EXPECT_EQ(repo.git({"show", "HEAD:dir/content.txt"}), "merged\n");
  EXPECT_EQ(repo.porcelain(), "");
  EXPECT_EQ(merge_state_text(repo),
            R"({"inProgress":false,"operation":null,"sourceBranch":null,"sourceSummary":null,"sourceCommit":null,"headCommit":null})");
}

// A text still holding conflict markers is never marked resolved nor committed, however it
// reached the index; the refusal names the file. A lone "=======" underline is no marker.
TEST(MergeState, ConflictMarkersAreRefusedByStagingResolvingAndFinishing) {
  ConflictedMerge m;
  GitRepo& repo = m.repo;
  const std::string marked = repo.read("dir/content.txt");
  // Makes sure that the merge really left markers in the file; without them the refusals below
  // would prove nothing.
  ASSERT_NE(marked.find("<<<<<<< "), std::string::npos);
  const std::string refusal =
      "dir/content.txt still holds conflict markers (<<<<<<< ======= >>>>>>>) — remove them first";

  // The listing holds mode, id and stage of each entry, so an equal listing afterwards means that
  // the refused calls changed nothing in the index.
  std::string before = repo.git({"ls-files", "-s"});
  EXPECT_EQ(invoke("git_stage", path_args(repo, "dir/content.txt")).value, refusal);
  EXPECT_EQ(invoke("git_resolve_file", path_args(repo, "dir/content.txt", "content", marked)).value, refusal);
  EXPECT_EQ(repo.git({"ls-files", "-s"}), before);

  // Resolve everything else, then stage the marked file from a terminal: finishing refuses.
  ASSERT_TRUE(invoke("git_resolve_side", path_args(repo, "ws.txt", "side", "ours")).ok);
  ASSERT_TRUE(invoke("git_resolve_side", path_args(repo, "image.bin", "side", "theirs")).ok);
  ASSERT_TRUE(invoke("git_resolve_delete", path_args(repo, "moddel.txt")).ok);
  // `git add` accepts markers and clears the conflict, so no unmerged entry is left to stop the
  // merge. Finishing has to look at the staged text itself.
  repo.git({"add", "dir/content.txt"});
  EXPECT_EQ(invoke("git_merge_continue", {{"root", repo.root()}, {"message", ""}}).value,
            "can't finish the merge: " + refusal);
  EXPECT_EQ(repo.rev("HEAD"), m.main_tip);

  // A heading underlined with "=======" is ordinary text.
  repo.write("dir/content.txt", "Title\n=======\nmerged\n");
  // The path is no longer in conflict after the `git add` above; staging it again replaces the
  // marked text in the index, and finishing then goes through.
  ASSERT_TRUE(invoke("git_stage", path_args(repo, "dir/content.txt")).ok);
  CmdReply done = invoke("git_merge_continue", {{"root", repo.root()}, {"message", ""}});
  ASSERT_TRUE(done.ok) << done.value;
}

TEST(MergeState, ContinueNamesAMergedCommitThatNoBranchPointsAt) {
  GitRepo repo;
  std::string side = diverge(repo, "side");
  // Merged by id, and the branch is deleted right after, so no branch name leads to the merged
  // commit and sourceBranch is null.
  EXPECT_NE(repo.try_git({"merge", "--no-edit", side}).status, 0);
  repo.git({"branch", "-q", "-D", "side"});
  ASSERT_TRUE(invoke("git_resolve_file", path_args(repo, "a.txt", "content", "both\n")).ok);
  CmdReply state = invoke("git_merge_in_progress", root_args(repo));
  EXPECT_EQ(state.value["sourceBranch"], nullptr);

  json args = {{"root", repo.root()}, {"message", ""}};
  // A merge commit named by its id alone.
  CmdReply done = invoke("git_merge_continue", args);
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Merge commit '" + side.substr(0, 7) + "'\n");

  // The first call ended the merge, so the same arguments now find nothing to continue.
  EXPECT_EQ(invoke("git_merge_continue", args).value, "no merge in progress — nothing to continue");
}

TEST(MergeState, ContinueKeepsAGivenMessageTrimmed) {
  GitRepo repo;
  diverge(repo, "side");
  EXPECT_NE(repo.try_git({"merge", "--no-edit", "side"}).status, 0);
  ASSERT_TRUE(invoke("git_resolve_side", path_args(repo, "a.txt", "side", "theirs")).ok);
  CmdReply done = invoke("git_merge_continue", {{"root", repo.root()}, {"message", "\n  Take theirs\n\n"}});
  ASSERT_TRUE(done.ok) << done.value;
  // Stored exactly as trimmed: no line break added after the message.
  std::string commit = repo.git({"cat-file", "-p", "HEAD"});
  // In the raw commit object a blank line parts the headers from the message, and the last "\n\n"
  // is that one. A line break added after "Take theirs" would show at the end of this piece.
  EXPECT_EQ(commit.substr(commit.rfind("\n\n")), "\n\nTake theirs");
  EXPECT_EQ(repo.read("a.txt"), "side\n");
}

TEST(MergeState, ResolvingNeverWritesOrDeletesOutsideTheWorkTree) {
  ConflictedMerge m;
  m.repo.temp().write("outside/victim.txt", "keep\n");
  // Read as text, "out/victim.txt" lies inside the work tree, but the link leads out of it.
  // Resolving must follow the link to notice that.
  std::filesystem::create_symlink(m.repo.temp().str() + "/outside", m.repo.root() + "/out");
  EXPECT_EQ(invoke("git_resolve_file", path_args(m.repo, "out/victim.txt", "content", "x")).value,
            "path escapes repository: out/victim.txt");
  CmdReply deleted = invoke("git_resolve_delete", path_args(m.repo, "out/victim.txt"));
  EXPECT_FALSE(deleted.ok);
  // The outside file still has its text, so neither the write nor the deletion reached it through
  // the link.
  EXPECT_EQ(m.repo.temp().read("outside/victim.txt"), "keep\n");
}

// Aborted, a commit of one's own, then the same branch merged again: the same commit comes in,
// onto another HEAD. What the first attempt's conflicts were made against is gone.
TEST(MergeState, TheSameBranchMergedAgainAfterACommitIsAnotherOperation) {
  ConflictedMerge m;
  json first = json::parse(reply_text("git_merge_in_progress", root_args(m.repo)));
  ASSERT_TRUE(invoke("git_merge_abort", root_args(m.repo)).ok);
  // Feature does not touch other.txt, so the second merge meets the same conflicts as the first;
  // only HEAD has moved.
  m.repo.write("other.txt", "mine\n");
  std::string mine = m.repo.commit_all("one more of mine");
  EXPECT_NE(m.repo.try_git({"merge", "--no-edit", "feature"}).status, 0);
  json again = json::parse(reply_text("git_merge_in_progress", root_args(m.repo)));
  EXPECT_EQ(again["sourceCommit"], first["sourceCommit"]);
  EXPECT_EQ(again["sourceBranch"], first["sourceBranch"]);
  EXPECT_EQ(first["headCommit"], m.main_tip);
  // Source commit and branch are equal in both runs, so of these three fields headCommit alone
  // tells the two merges apart.
  EXPECT_EQ(again["headCommit"], mine);
  EXPECT_EQ(again["headCommit"], m.repo.rev("HEAD"));
}

TEST(MergeState, AbortRestoresHeadAndLeavesNoMergeState) {
  ConflictedMerge m;
  CmdReply r = invoke("git_merge_abort", root_args(m.repo));
  ASSERT_TRUE(r.ok) << r.value;
  // Empty status output means that the edits, the staged entries and the unmerged entries of the
  // merge are all gone.
  EXPECT_EQ(m.repo.porcelain(), "");
  EXPECT_EQ(m.repo.rev("HEAD"), m.main_tip);
  EXPECT_FALSE(m.repo.exists(".git/MERGE_HEAD"));
  // A second abort is an error, not a silent success.
  EXPECT_EQ(invoke("git_merge_abort", root_args(m.repo)).value,
            "no merge in progress — nothing to abort");
}

TEST(MergeState, CherryPickIsReportedButNotContinuedOrAborted) {
  GitRepo repo;
  std::string pick = diverge(repo, "Side change");
  EXPECT_NE(repo.try_git({"cherry-pick", pick}).status, 0);

  // The picked commit is reported with its summary, but sourceBranch stays null even though the
  // branch side still points at that commit.
  EXPECT_EQ(merge_state_text(repo),
            R"({"inProgress":true,"operation":"cherry-pick","sourceBranch":null,"sourceSummary":"Side change","sourceCommit":")" +
                pick + R"(","headCommit":")" + repo.rev("HEAD") + R"("})");
  EXPECT_EQ(invoke("git_merge_abort", root_args(repo)).value,
            "a CherryPick is in progress — finish or abort it in the integrated terminal (e.g. "
            "`git rebase --abort` / `git cherry-pick --abort`)");
  // Continue treats a cherry-pick as no merge at all, while abort names the running operation and
  // points to the terminal. The conflicts are listed all the same.
  EXPECT_EQ(invoke("git_merge_continue", {{"root", repo.root()}, {"message", "x"}}).value,
            "no merge in progress — nothing to continue");
  EXPECT_EQ(invoke("git_conflicts", root_args(repo)).value.size(), 1u);
}

TEST(MergeState, RebaseNamesTheRebasedBranchWithoutSummary) {
  GitRepo repo;
  std::string side = diverge(repo, "side");
  repo.git({"checkout", "-q", "side"});
  EXPECT_NE(repo.try_git({"rebase", "main"}).status, 0);
  // A rebase replays side on top of main, so at this stop HEAD is main's tip, while sourceCommit
  // is the tip side had before the rebase.
  EXPECT_EQ(merge_state_text(repo),
            R"({"inProgress":true,"operation":"rebase","sourceBranch":"side","sourceSummary":null,"sourceCommit":")" +
                side + R"(","headCommit":")" + repo.rev("HEAD") + R"("})");
  EXPECT_EQ(invoke("git_merge_abort", root_args(repo)).value,
            "a RebaseInteractive is in progress — finish or abort it in the integrated terminal (e.g. "
            "`git rebase --abort` / `git cherry-pick --abort`)");
}

// `git merge --abort` and the same merge again: the same commits on both sides, but another run,
// whose conflicts may be resolved otherwise. Its state file is new, and so is its stamp; a
// resolution staged within one run leaves the stamp alone.
TEST(MergeState, TheSameMergeRunAgainAfterAnAbortHasAnotherStamp) {
  ConflictedMerge m;
  // Asks the command anew on each call and keeps the stamp, unlike merge_state_text.
  auto state = [&] { return json::parse(reply_text("git_merge_in_progress", root_args(m.repo))); };
  json first = state();
  // Resolves one conflict and stages it with git; the whole state, stamp included, must stay as it
  // was.
  m.repo.write("ws.txt", "alpha beta\n");
  m.repo.git({"add", "ws.txt"});
  EXPECT_EQ(state(), first);
  std::set<std::string> stamps = {first["operationStamp"]};
  for (int run = 0; run < 6; ++run) {
    // Both ways a merge is thrown away: git's own abort and this program's.
    if (run % 2 == 0)
      m.repo.git({"merge", "--abort"});
    else
      ASSERT_TRUE(invoke("git_merge_abort", root_args(m.repo)).ok);
    EXPECT_NE(m.repo.try_git({"merge", "--no-edit", "feature"}).status, 0);
    json again = state();
    std::string stamp = again["operationStamp"];
    // The insertion fails for a stamp already in the set, so each run is compared with all runs
    // before it, not just the last. With the first merge that makes seven different stamps.
    EXPECT_TRUE(stamps.insert(stamp).second) << "run " << run << " reused " << stamp;
    again.erase("operationStamp");
    // Apart from the stamp, the repeated merge must be reported exactly like the first, so nothing
    // else in the reply could tell them apart.
    json same = first;
    same.erase("operationStamp");
    EXPECT_EQ(again, same);
  }
  m.repo.git({"merge", "--abort"});
  EXPECT_TRUE(state()["operationStamp"].is_null());
}

}  // namespace

// A document about merging that shows an example conflict block gains one more on each side;
// git merges it cleanly, keeping both. Finishing the merge takes it as it is, while a block the
// conflict of another file left is still refused.
TEST(MergeState, ADocumentMergedCleanlyWithBothSidesExampleBlocksFinishes) {
  GitRepo repo;
  auto example = [](const std::string& a, const std::string& b) {
    return "```\n<<<<<<< HEAD\n" + a + "\n=======\n" + b + "\n>>>>>>> topic\n```\n";
  };
  // These lines keep topic's new block near the top away from main's new block at the end, so git
  // sees two separate changes and merges them without a conflict.
  const std::string paras = "para 1\npara 2\npara 3\npara 4\npara 5\npara 6\n";
  repo.write("doc.md", "# Merging\n\nIntro.\n\n" + example("one", "two") + "\n" + paras);
  repo.write("c.txt", "c\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("doc.md", "# Merging\n\nIntro.\n" + example("a", "b") + "\n" + example("one", "two") + "\n" + paras);
  repo.write("c.txt", "theirs\n");
  repo.commit_all("topic");
  repo.git({"checkout", "-q", "main"});
  repo.write("doc.md", "# Merging\n\nIntro.\n\n" + example("one", "two") + "\n" + paras + example("x", "y"));
  repo.write("c.txt", "ours\n");
  repo.commit_all("main");
  EXPECT_NE(repo.try_git({"merge", "--no-edit", "topic"}).status, 0);
  // Confirms the setup: c.txt alone is in conflict, and doc.md was merged by git.
  ASSERT_EQ(repo.git({"diff", "--name-only", "--diff-filter=U"}), "c.txt\n");
  // The merged document holds three blocks, the old one, a/b from topic and x/y from main, while
  // each side has only two. Comparing the count with each side alone would therefore refuse it.
  const std::string merged = repo.read("doc.md");
  const std::string main_tip = repo.rev("HEAD");

  // c.txt staged from a terminal with the conflict's block left in it: refused.
  repo.git({"add", "c.txt"});
  // The refusal names c.txt and not doc.md, whose blocks come from the two sides.
  EXPECT_EQ(invoke("git_merge_continue", {{"root", repo.root()}, {"message", ""}}).value,
            "can't finish the merge: c.txt still holds conflict markers (<<<<<<< ======= >>>>>>>) — remove them first");
  EXPECT_EQ(repo.rev("HEAD"), main_tip);

  repo.write("c.txt", "resolved\n");
  repo.git({"add", "c.txt"});
  CmdReply done = invoke("git_merge_continue", {{"root", repo.root()}, {"message", ""}});
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(repo.git({"show", "HEAD:doc.md"}), merged);
  // The line holds the commit and its parents, each id 40 characters plus a space or line break. 3
  // * 41 = 123 characters therefore mean exactly two parents.
  EXPECT_EQ(repo.git({"rev-list", "--parents", "-n", "1", "HEAD"}).size(), 3 * 41u);
}
