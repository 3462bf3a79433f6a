// Staging, unstaging and discarding chosen lines against real repositories built with git.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/utf8.h"
#include "support/git_fixture.h"

namespace {

using nlohmann::json;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;

std::string numbered(int from, int to, const std::string& prefix = "line ") {
  std::string out;
  for (int i = from; i <= to; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

std::string repeated(int count, const std::string& line) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\n";
  return out;
}

// Replaces 1-based line `n` of `text` by `replacement` (which may hold several lines).
std::string replace_line(const std::string& text, int n, const std::string& replacement) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) start = text.find('\n', start) + 1;
  size_t end = text.find('\n', start) + 1;
  return text.substr(0, start) + replacement + text.substr(end);
}

// Line `n` of `text`, with its line break.
std::string line_of(const std::string& text, int n) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) + 1 - start);
}

struct Lines {
  uint64_t old_start, old_end, new_start, new_end;
};

json range_args(const GitRepo& repo, const std::string& path, Lines l, const std::string& old_text,
                const std::string& new_text) {
  return {{"root", repo.root()},      {"path", path},           {"oldStart", l.old_start},
          {"oldEnd", l.old_end},      {"newStart", l.new_start}, {"newEnd", l.new_end},
          {"expectedOld", old_text}, {"expectedNew", new_text}};
}

std::string index_text(const GitRepo& repo, const std::string& path) {
  return repo.git({"show", ":" + path});
}

// The original file has two changes far apart; the first one adds two lines, so every later
// line of the work file sits two lines below its place in the index. Staging only the second
// change must change the index at the second change's own line.
struct ShiftCase {
  const char* name;
  std::string original;
};

class StageSecondChange : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(StageSecondChange, LandsAtItsOwnLineInTheIndex) {
  GitRepo repo;
  const std::string original = GetParam().original;
  repo.write("f.txt", original);
  repo.commit_all("base");
  std::string work = replace_line(original, 40, "changed forty\n");
  work = replace_line(work, 3, "inserted a\ninserted b\n" + line_of(original, 3));
  repo.write("f.txt", work);

  // Work line 42 is index line 40.
  CmdReply r = invoke("git_stage_lines", range_args(repo, "f.txt", {40, 40, 42, 42}, original, work));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(index_text(repo, "f.txt"), replace_line(original, 40, "changed forty\n"));
  EXPECT_EQ(repo.read("f.txt"), work);

  // And back: unstaging that change (index side line 40, HEAD side line 40) restores HEAD's text.
  std::string staged = index_text(repo, "f.txt");
  r = invoke("git_unstage_lines", range_args(repo, "f.txt", {40, 40, 40, 40}, staged, original));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(index_text(repo, "f.txt"), original);
}

TEST_P(StageSecondChange, UnstagesOnlyTheSecondOfTwoStagedChanges) {
  GitRepo repo;
  const std::string original = GetParam().original;
  repo.write("f.txt", original);
  repo.commit_all("base");
  std::string first_only = replace_line(original, 3, "inserted a\ninserted b\n" + line_of(original, 3));
  std::string both = replace_line(first_only, 42, "changed forty\n");
  repo.write("f.txt", both);
  repo.git({"add", "f.txt"});

  // In the index the second change is at line 42; in HEAD at line 40.
  CmdReply r = invoke("git_unstage_lines", range_args(repo, "f.txt", {42, 42, 40, 40}, both, original));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(index_text(repo, "f.txt"), first_only);
}

INSTANTIATE_TEST_SUITE_P(Texts, StageSecondChange,
                         ::testing::Values(ShiftCase{"ordinary", numbered(1, 60)},
                                           ShiftCase{"repetitive", repeated(60, "same")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StageLines, SelectionCoveringBothChangesStagesBoth) {
  GitRepo repo;
  std::string original = numbered(1, 60);
  repo.write("f.txt", original);
  repo.commit_all("base");
  std::string work = replace_line(replace_line(original, 40, "forty\n"), 3, "three\n");
  repo.write("f.txt", work);
  CmdReply r = invoke("git_stage_lines", range_args(repo, "f.txt", {3, 40, 3, 40}, original, work));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, 2);
  EXPECT_EQ(index_text(repo, "f.txt"), work);
}

// One edit of a text: lines old_start..old_end (1-based; an end one below the start is the
// place before old_start) replaced by `lines`.
struct Edit {
  int old_start, old_end;
  std::string lines;
};

std::string apply_edits(const std::string& text, std::vector<Edit> edits) {
  // Applied from the bottom up, so earlier line numbers stay valid.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.old_start > b.old_start; });
  std::string out = text;
  for (const Edit& e : edits) {
    size_t start = 0;
    for (int i = 1; i < e.old_start; ++i) start = out.find('\n', start) + 1;
    size_t end = start;
    for (int i = e.old_start; i <= e.old_end; ++i) end = out.find('\n', end) + 1;
    out = out.substr(0, start) + e.lines + out.substr(end);
  }
  return out;
}

// The changed lines of `git diff --cached -U0`: every "+" and "-" line but the file headers.
std::string cached_change_lines(const GitRepo& repo) {
  std::string diff = repo.git({"diff", "--cached", "-U0"});
  std::string out;
  size_t start = 0;
  while (start < diff.size()) {
    size_t end = diff.find('\n', start);
    std::string line = diff.substr(start, end - start);
    if ((line[0] == '+' || line[0] == '-') && line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0)
      out += line + "\n";
    start = end + 1;
  }
  return out;
}

// Two changes close together: touching, one line apart, two lines apart. Staging either one
// leaves the other unstaged, whatever git's hunks (which join them) say.
struct AdjacentCase {
  const char* name;
  Edit first, second;
  Lines first_lines, second_lines;  // the ranges the view sends for each change
  std::string first_diff, second_diff;
};

void PrintTo(const AdjacentCase& c, std::ostream* os) { *os << c.name; }

class StageOneOfTwoAdjacent : public ::testing::TestWithParam<AdjacentCase> {};

TEST_P(StageOneOfTwoAdjacent, CachedDiffHoldsExactlyTheChosenChange) {
  const AdjacentCase& c = GetParam();
  const std::string base = numbered(1, 20);
  const std::string work = apply_edits(base, {c.first, c.second});
  struct Pick {
    Edit edit;
    Lines lines;
    std::string diff;
  };
  for (const Pick& pick : {Pick{c.first, c.first_lines, c.first_diff}, Pick{c.second, c.second_lines, c.second_diff}}) {
    GitRepo repo;
    repo.write("f.txt", base);
    repo.commit_all("base");
    repo.write("f.txt", work);
    CmdReply r = invoke("git_stage_lines", range_args(repo, "f.txt", pick.lines, base, work));
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(cached_change_lines(repo), pick.diff);
    EXPECT_EQ(index_text(repo, "f.txt"), apply_edits(base, {pick.edit}));
    EXPECT_EQ(repo.read("f.txt"), work);

    // Unstaging it again leaves nothing staged. With only this change staged, it starts in the
    // index where it starts in HEAD.
    std::string staged = index_text(repo, "f.txt");
    uint64_t added = pick.lines.new_end + 1 - pick.lines.new_start;
    Lines back = {pick.lines.old_start, pick.lines.old_start + added - 1, pick.lines.old_start, pick.lines.old_end};
    r = invoke("git_unstage_lines", range_args(repo, "f.txt", back, staged, base));
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(repo.git({"diff", "--cached"}), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, StageOneOfTwoAdjacent,
    ::testing::Values(
        AdjacentCase{"touching", {5, 5, "five\n"}, {6, 6, "six\n"}, {5, 5, 5, 5}, {6, 6, 6, 6},
                     "-line 5\n+five\n", "-line 6\n+six\n"},
        AdjacentCase{"one_line_apart", {5, 5, "five\n"}, {7, 7, "seven\n"}, {5, 5, 5, 5}, {7, 7, 7, 7},
                     "-line 5\n+five\n", "-line 7\n+seven\n"},
        AdjacentCase{"two_lines_apart", {5, 5, "five\n"}, {8, 8, "eight\n"}, {5, 5, 5, 5}, {8, 8, 8, 8},
                     "-line 5\n+five\n", "-line 8\n+eight\n"},
        // An insertion after line 5, then line 7 changed (one line between them).
        AdjacentCase{"insert_then_change", {6, 5, "new\n"}, {7, 7, "seven\n"}, {6, 5, 6, 6}, {7, 7, 8, 8},
                     "+new\n", "-line 7\n+seven\n"},
        // Line 5 deleted, then line 6 changed right below it.
        AdjacentCase{"delete_touching_change", {5, 5, ""}, {6, 6, "six\n"}, {5, 5, 5, 4}, {6, 6, 5, 5},
                     "-line 5\n", "-line 6\n+six\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StageLines, SelectionWithoutAChangeIsNotFound) {
  GitRepo repo;
  std::string original = numbered(1, 60);
  repo.write("f.txt", original);
  repo.commit_all("base");
  std::string work = replace_line(original, 30, "thirty\n");
  repo.write("f.txt", work);
  // Line 29 sits next to the change but is not part of it: nothing to stage.
  CmdReply near = invoke("git_stage_lines", range_args(repo, "f.txt", {29, 29, 29, 29}, original, work));
  EXPECT_EQ(near.value, "Couldn't find that change anymore — reload the diff and try again");
  // A range beyond the end of either text (the view counts 61 lines: the last one empty after
  // the final line break) does not line up with the file.
  CmdReply beyond = invoke("git_stage_lines", range_args(repo, "f.txt", {62, 62, 62, 62}, original, work));
  EXPECT_EQ(beyond.value, "The change doesn't line up with the current file anymore — reload the diff and try again");
  EXPECT_EQ(repo.git({"diff", "--cached"}), "");
}

TEST(StageLines, DeletedFileAndLineEndingFilterFollowWholeFileStaging) {
  GitRepo repo;
  repo.write("gone.txt", "a\nb\n");
  repo.write("dos.txt", "one\ntwo\nthree\n");
  repo.write(".gitattributes", "dos.txt text eol=crlf\n");
  repo.commit_all("base");
  // Every line of a deleted file staged: the deletion is staged, as `git add` would.
  repo.sh("rm gone.txt");
  CmdReply r = invoke("git_stage_lines", range_args(repo, "gone.txt", {1, 2, 1, 0}, "a\nb\n", ""));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "D\tgone.txt\n");
  // A CRLF work file under eol=crlf is stored with LF lines, as `git add` stores it.
  repo.write("dos.txt", "one\r\nTWO\r\nthree\r\n");
  r = invoke("git_stage_lines", range_args(repo, "dos.txt", {2, 2, 2, 2}, "one\ntwo\nthree\n",
                                           "one\r\nTWO\r\nthree\r\n"));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(index_text(repo, "dos.txt"), "one\nTWO\nthree\n");
}

TEST(StageLines, CrlfLinesAndMissingFinalNewlineStayByteExact) {
  GitRepo repo;
  std::string crlf = "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\r\neight\r\nnine\r\nten\r\n";
  std::string tail = numbered(1, 10) + "last line";
  repo.write("crlf.txt", crlf);
  repo.write("tail.txt", tail);
  repo.commit_all("base");

  std::string crlf_work = replace_line(crlf, 5, "FIVE\r\n");
  repo.write("crlf.txt", crlf_work);
  CmdReply r = invoke("git_stage_lines", range_args(repo, "crlf.txt", {5, 5, 5, 5}, crlf, crlf_work));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(index_text(repo, "crlf.txt"), crlf_work);

  std::string tail_work = numbered(1, 10) + "last line changed";
  repo.write("tail.txt", tail_work);
  r = invoke("git_stage_lines", range_args(repo, "tail.txt", {11, 11, 11, 11}, tail, tail_work));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(index_text(repo, "tail.txt"), tail_work);
}

TEST(StageLines, BytesThatAreNotUtf8ReachTheIndexUnchanged) {
  GitRepo repo;
  std::string original = numbered(1, 10);
  repo.write("latin1.txt", original);
  repo.commit_all("base");
  std::string work = replace_line(original, 5, "caf\xE9 au lait\n");
  repo.write("latin1.txt", work);
  CmdReply r = invoke("git_stage_lines", range_args(repo, "latin1.txt", {5, 5, 5, 5}, original,
                                                    base::lossy_utf8(work)));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(index_text(repo, "latin1.txt"), work);
}

// Every refusal of the stale-view guard, each leaving the index exactly as it was.
TEST(StageLines, StaleViewGuardsLeaveTheIndexUnchanged) {
  GitRepo repo;
  std::string original = numbered(1, 60);
  repo.write("f.txt", original);
  repo.write("other.txt", "other\n");
  repo.commit_all("base");
  std::string work = replace_line(original, 10, "ten\n");
  repo.write("f.txt", work);

  struct Case {
    const char* command;
    Lines lines;
    std::string expected_old, expected_new;
    std::string message;
  };
  std::vector<Case> cases = {
      {"git_stage_lines", {0, 10, 10, 10}, "stale", "stale", "invalid line range"},
      {"git_stage_lines", {10, 10, 0, 10}, original, work, "invalid line range"},
      {"git_stage_lines", {10, 10, 10, 10}, original + "x", work,
       "staged content changed since the diff was loaded — reload the diff and try again"},
      {"git_stage_lines", {10, 10, 10, 10}, original, work + "x",
       "file changed since the diff was loaded — reload the diff and try again"},
      {"git_stage_lines", {30, 30, 30, 30}, original, work,
       "Couldn't find that change anymore — reload the diff and try again"},
      {"git_unstage_lines", {10, 10, 10, 10}, original, original + "x",
       "HEAD moved since the diff was loaded — reload the diff and try again"},
      {"git_unstage_lines", {10, 10, 10, 10}, original, original,
       "Couldn't find that change anymore — reload the diff and try again"},
  };
  std::string before = repo.git({"ls-files", "-s"});
  for (const Case& c : cases) {
    CmdReply r = invoke(c.command, range_args(repo, "f.txt", c.lines, c.expected_old, c.expected_new));
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.value, c.message);
    EXPECT_EQ(repo.git({"ls-files", "-s"}), before) << c.message;
  }

  // A conflict in any other path refuses line staging as a whole.
  std::string blob = repo.rev("HEAD:other.txt");
  repo.sh("printf '100644 " + blob + " 1\\tother.txt\\n100644 " + blob + " 2\\tother.txt\\n' | "
          "git update-index --index-info");
  std::string conflicted = repo.git({"ls-files", "-s"});
  CmdReply r = invoke("git_stage_lines", range_args(repo, "f.txt", {10, 10, 10, 10}, original, work));
  EXPECT_EQ(r.value, "Conflict Mode is on — resolve the conflicts first, then stage changes");
  EXPECT_EQ(repo.git({"ls-files", "-s"}), conflicted);
}

TEST(StageLines, UnstagingBeforeTheFirstCommitIsRefused) {
  GitRepo repo;
  repo.write("f.txt", "a\n");
  repo.git({"add", "f.txt"});
  CmdReply r = invoke("git_unstage_lines", range_args(repo, "f.txt", {1, 1, 1, 0}, "a\n", ""));
  EXPECT_EQ(r.value, "nothing committed yet — unstage the whole file instead");
}

TEST(StageLines, UntrackedFileHasNoHunkAndPathChecksComeAfterOpening) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.write("new.txt", "x\n");
  CmdReply r = invoke("git_stage_lines", range_args(repo, "new.txt", {1, 0, 1, 1}, "", "x\n"));
  EXPECT_EQ(r.value, "Couldn't find that change anymore — reload the diff and try again");
  r = invoke("git_stage_lines", range_args(repo, "../x", {1, 1, 1, 1}, "", ""));
  EXPECT_EQ(r.value, "path escapes repository: ../x");
  json args = range_args(repo, "../x", {1, 1, 1, 1}, "", "");
  args["root"] = repo.root() + "/missing";
  EXPECT_EQ(invoke("git_stage_lines", args).value, "workspace path does not exist");
}

TEST(StageLines, PathIsLiteralNeverAPattern) {
  GitRepo repo;
  repo.write("[ab].txt", "one\n");
  repo.write("a.txt", "one\n");
  repo.commit_all("base");
  repo.write("[ab].txt", "ONE\n");
  repo.write("a.txt", "ONE\n");
  CmdReply r = invoke("git_stage_lines", range_args(repo, "[ab].txt", {1, 1, 1, 1}, "one\n", "ONE\n"));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "[ab].txt\n");
}

// ---------------------------------------------------------------------------------------------

json discard_args(const GitRepo& repo, const std::string& path, uint64_t s, uint64_t e, uint64_t os,
                  uint64_t oe, const std::string& work, const std::string& base) {
  return {{"root", repo.root()},      {"path", path},          {"startLine", s},
          {"endLine", e},             {"originalStartLine", os}, {"originalEndLine", oe},
          {"workContent", work},      {"baseContent", base}};
}

TEST(DiscardLines, ReplacesInsertsAndDeletesLineRanges) {
  struct Case {
    const char* name;
    uint64_t s, e, os, oe;
    std::string expected;
  };
  std::string base = "1\n2\n3\n4\n5\n6\n7\n";
  std::string work = "1\n2\nthree\n4\nnew a\nnew b\n5\n6\n7\n";
  std::vector<Case> cases = {
      {"replace line 3 by base line 3", 3, 3, 3, 3, "1\n2\n3\n4\nnew a\nnew b\n5\n6\n7\n"},
      {"delete the added lines", 5, 6, 5, 4, "1\n2\nthree\n4\n5\n6\n7\n"},
      {"insert base lines 5-6 before work line 5", 5, 4, 5, 6,
       "1\n2\nthree\n4\n5\n6\nnew a\nnew b\n5\n6\n7\n"},
  };
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write("f.txt", base);
    repo.commit_all("base");
    repo.write("f.txt", work);
    CmdReply r = invoke("git_discard_lines", discard_args(repo, "f.txt", c.s, c.e, c.os, c.oe, work, base));
    ASSERT_TRUE(r.ok) << c.name << ": " << r.value;
    EXPECT_EQ(repo.read("f.txt"), c.expected) << c.name;
    EXPECT_EQ(repo.git({"show", ":f.txt"}), base) << c.name;
  }
}

TEST(DiscardLines, RefusesStaleTextsAndBadRangesWithoutWriting) {
  GitRepo repo;
  std::string base = "1\n2\n3\n";
  std::string work = "1\ntwo\n3\n";
  repo.write("f.txt", base);
  repo.commit_all("base");
  repo.write("f.txt", work);
  struct Case {
    uint64_t s, e, os, oe;
    std::string work, base, message;
  };
  std::vector<Case> cases = {
      {2, 2, 2, 2, work + "x", base,
       "file changed since the diff was loaded — reload the diff and try again"},
      {2, 2, 2, 2, work, base + "x",
       "staged content changed since the diff was loaded — reload the diff and try again"},
      {0, 2, 2, 2, work, base, "invalid line range"},
      {2, 2, 0, 2, work, base, "invalid line range"},
      // The view counts four lines in each text: the fourth is the empty one after the final break.
      {2, 5, 2, 2, work, base, "invalid working-tree line range"},
      {3, 1, 2, 2, work, base, "invalid working-tree line range"},
      {2, 2, 2, 5, work, base, "invalid original line range"},
  };
  for (const Case& c : cases) {
    CmdReply r = invoke("git_discard_lines", discard_args(repo, "f.txt", c.s, c.e, c.os, c.oe, c.work, c.base));
    EXPECT_EQ(r.value, c.message);
    EXPECT_EQ(repo.read("f.txt"), work) << c.message;
  }
}

TEST(DiscardLines, KeepsCrlfAndBytesOutsideTheRangeExactly) {
  GitRepo repo;
  std::string base = "caf\xE9\r\nsecond\r\nthird\r\nlast without newline";
  repo.write("f.bin.txt", base);
  repo.commit_all("base");
  std::string work = "caf\xE9\r\nSECOND\r\nthird\r\nlast without newline";
  repo.write("f.bin.txt", work);
  CmdReply r = invoke("git_discard_lines", discard_args(repo, "f.bin.txt", 2, 2, 2, 2,
                                                        base::lossy_utf8(work), base::lossy_utf8(base)));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(repo.read("f.bin.txt"), base);
  EXPECT_EQ(repo.porcelain(), "");
}

TEST(DiscardLines, NeverWritesThroughALinkLeadingOutOfTheWorkTree) {
  GitRepo repo;
  repo.temp().write("outside.txt", "outside\n");
  std::filesystem::create_symlink(repo.temp().str() + "/outside.txt", repo.root() + "/link.txt");
  repo.commit_all("base");
  // The view shows a link by its target text; the text of the file it points to is no text
  // of this work tree.
  CmdReply r = invoke("git_discard_lines", discard_args(repo, "link.txt", 1, 1, 1, 0, "outside\n", ""));
  EXPECT_EQ(r.value, "file changed since the diff was loaded — reload the diff and try again");
  EXPECT_EQ(repo.temp().read("outside.txt"), "outside\n");
}

TEST(DiscardLines, MissingWorkFileReadsAsEmptyAndIsCreated) {
  GitRepo repo;
  repo.write("f.txt", "a\nb\n");
  repo.commit_all("base");
  std::filesystem::remove(repo.root() + "/f.txt");
  CmdReply r = invoke("git_discard_lines", discard_args(repo, "f.txt", 1, 0, 1, 2, "", "a\nb\n"));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(repo.read("f.txt"), "a\nb\n");
}

}  // namespace

// The cases where the view's line numbering (CR, LF and CRLF end a line; an empty last line
// after a final break) and the file's bytes part ways, each sent with the ranges the view sends
// for the change its diff editor lists, and checked against the git program.
struct ViewCase {
  const char* name;
  const char* attributes;  // ".gitattributes", "" for none
  const char* autocrlf;    // core.autocrlf, "" for unset
  std::string head;        // committed text (written to the work tree before `git add`)
  std::string work;        // the work file when the action runs
  const char* action;      // "stage", "discard"
  Lines lines;             // stage: old = index, new = work; discard: old = work, new = index
  std::string index_after, work_after;
  const char* porcelain_after;  // `git status --porcelain` of f.txt afterwards
};

class ViewLineCases : public ::testing::TestWithParam<ViewCase> {};

// Loads f.txt's unstaged diff with the command the view calls, then stages ("stage") or reverts
// ("discard") `lines` of it with the texts the view loaded.
static CmdReply view_action(const GitRepo& repo, const std::string& action, const Lines& lines) {
  CmdReply loaded = invoke("git_diff_file", {{"root", repo.root()}, {"path", "f.txt"}, {"staged", false}});
  if (!loaded.ok) return loaded;
  const std::string original = loaded.value["original"], modified = loaded.value["modified"];
  if (action == "stage") return invoke("git_stage_lines", range_args(repo, "f.txt", lines, original, modified));
  return invoke("git_discard_lines", {{"root", repo.root()},
                                      {"path", "f.txt"},
                                      {"startLine", lines.old_start},
                                      {"endLine", lines.old_end},
                                      {"originalStartLine", lines.new_start},
                                      {"originalEndLine", lines.new_end},
                                      {"workContent", modified},
                                      {"baseContent", original}});
}

// The drivers the cases name: "gt" prefixes ">" to every line and its smudge takes it off;
// "gtclean" prefixes without taking off; "strip" drops comment lines and "trail" trailing
// blanks, both one way (no smudge), like output strippers and formatters.
static void configure_drivers(const GitRepo& repo) {
  repo.git({"config", "filter.gt.clean", "sed 's/^/>/'"});
  repo.git({"config", "filter.gt.smudge", "sed 's/^>//'"});
  repo.git({"config", "filter.gtclean.clean", "sed 's/^/>/'"});
  repo.git({"config", "filter.strip.clean", "sed '/^#/d'"});
  repo.git({"config", "filter.trail.clean", "sed 's/ *$//'"});
}

TEST_P(ViewLineCases, ChangeExactlyTheChosenLines) {
  const ViewCase& c = GetParam();
  GitRepo repo;
  if (*c.attributes) repo.write(".gitattributes", c.attributes);
  if (*c.autocrlf) repo.git({"config", "core.autocrlf", c.autocrlf});
  configure_drivers(repo);
  repo.write("f.txt", c.head);
  repo.commit_all("base");
  repo.write("f.txt", c.work);
  CmdReply r = view_action(repo, c.action, c.lines);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(index_text(repo, "f.txt"), c.index_after);
  EXPECT_EQ(repo.read("f.txt"), c.work_after);
  EXPECT_EQ(repo.git({"status", "--porcelain", "--", "f.txt"}), c.porcelain_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewLineCases,
    ::testing::Values(
        // "first\nsecond" + "third": the view lists line 3 as added after line 2.
        ViewCase{"AppendToFileWithoutFinalNewline", "", "", "first\nsecond", "first\nsecond\nthird", "stage",
                 {3, 2, 3, 3}, "first\nsecond\nthird", "first\nsecond\nthird", "M  f.txt\n"},
        ViewCase{"BareCrInAnUnchangedLineStage", "", "", "x\ny\rz\nw\n", "x\ny\rz\nW\n", "stage", {4, 4, 4, 4},
                 "x\ny\rz\nW\n", "x\ny\rz\nW\n", "M  f.txt\n"},
        ViewCase{"BareCrInAnUnchangedLineRevert", "", "", "x\ny\rz\nw\n", "x\ny\rz\nW\n", "discard", {4, 4, 4, 4},
                 "x\ny\rz\nw\n", "x\ny\rz\nw\n", ""},
        ViewCase{"AddFinalNewline", "", "", "a\nb", "a\nb\n", "stage", {3, 2, 3, 3}, "a\nb\n", "a\nb\n", "M  f.txt\n"},
        ViewCase{"RemoveFinalNewline", "", "", "a\nb\n", "a\nb", "stage", {3, 3, 3, 2}, "a\nb", "a\nb", "M  f.txt\n"},
        ViewCase{"RevertRemovedFinalNewline", "", "", "a\nb\n", "a\nb", "discard", {3, 2, 3, 3}, "a\nb\n", "a\nb\n",
                 ""},
        ViewCase{"StageEmptiedFile", "", "", "a\nb\n", "", "stage", {1, 2, 1, 0}, "", "", "M  f.txt\n"},
        ViewCase{"StageEmptiedFileUnderTextAuto", "* text=auto\n", "", "a\nb\n", "", "stage", {1, 2, 1, 0}, "", "",
                 "M  f.txt\n"},
        // The clean driver prefixes ">" to each line; the view shows the cleaned text.
        ViewCase{"CleanFilterRunsOnce", "*.txt filter=gt\n", "", "A\n", "A\nB\n", "stage", {2, 1, 2, 2},
                 ">A\n>B\n", "A\nB\n", "M  f.txt\n"},
        ViewCase{"AutocrlfStageOnlyChange", "", "true", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", "stage", {2, 2, 2, 2},
                 "a\nB\nc\n", "a\r\nB\r\nc\r\n", "M  f.txt\n"},
        ViewCase{"AutocrlfRevertWritesCrlf", "", "true", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", "discard",
                 {2, 2, 2, 2}, "a\nb\nc\n", "a\r\nb\r\nc\r\n", ""},
        ViewCase{"EolCrlfStageOnlyChange", "* text eol=crlf\n", "", "a\r\nb\r\n", "a\r\nB\r\n", "stage",
                 {2, 2, 2, 2}, "a\nB\n", "a\r\nB\r\n", "M  f.txt\n"},
        ViewCase{"EolCrlfRevertWritesCrlf", "* text eol=crlf\n", "", "a\r\nb\r\n", "a\r\nB\r\n", "discard",
                 {2, 2, 2, 2}, "a\nb\n", "a\r\nb\r\n", ""},
        // One-way drivers: the view shows the cleaned text; a revert replaces only the chosen
        // line in the file's own bytes (the comments and the blanks the driver drops stay).
        ViewCase{"OneWayStripRevertKeepsHiddenLines", "*.txt filter=strip\n", "", "a\n# note 1\nb\n# note 2\nc\n",
                 "a\n# note 1\nB\n# note 2\nc\n", "discard", {2, 2, 2, 2}, "a\nb\nc\n",
                 "a\n# note 1\nb\n# note 2\nc\n", ""},
        ViewCase{"OneWayStripRevertsADeletionAfterItsLine", "*.txt filter=strip\n", "", "a\nb\n# n\nc\n",
                 "a\n# n\nc\n", "discard", {2, 1, 2, 2}, "a\nb\nc\n", "a\nb\n# n\nc\n", ""},
        // (git lists it as modified by its size alone: the entry recorded the committed file's.)
        ViewCase{"OneWayStripRevertsAnAddedLine", "*.txt filter=strip\n", "", "# top\na\nc\n",
                 "# top\na\nB\n# n\nc\n", "discard", {2, 2, 2, 1}, "a\nc\n", "# top\na\n# n\nc\n",
                 " M f.txt\n"},
        ViewCase{"OneWayTrailRevertKeepsOtherLinesBlanks", "*.txt filter=trail\n", "", "a  \nb\nc \n",
                 "a  \nB \nc \n", "discard", {2, 2, 2, 2}, "a\nb\nc\n", "a  \nb\nc \n", ""},
        ViewCase{"TwoWayDriverRevert", "*.txt filter=gt\n", "", "a\nb\n", "a\nB\n", "discard", {2, 2, 2, 2},
                 ">a\n>b\n", "a\nb\n", ""},
        // "\r\r\n" is two lines for the view and one once staging makes "\r\n" a "\n": the lines
        // are carried through the clean step, the whole change stages as `git add` would.
        ViewCase{"TextCrCrLfStage", "* text\n", "", "a\nb\nc\n", "a\nb\nc\nNEW\r\r\n", "stage", {4, 3, 4, 5},
                 "a\nb\nc\nNEW\r\n", "a\nb\nc\nNEW\r\r\n", "M  f.txt\n"},
        ViewCase{"EolCrlfCrCrLfStage", "* text eol=crlf\n", "", "a\r\nb\r\n", "a\r\nX\r\r\nb\r\n", "stage",
                 {2, 1, 2, 3}, "a\nX\r\nb\n", "a\r\nX\r\r\nb\r\n", "M  f.txt\n"},
        // An expanded "$Id: ... $" is no change for git: the view shows it collapsed and the
        // line actions take exactly the other line.
        ViewCase{"IdentStageAnotherLine", "*.txt ident\n", "", "$Id$\na\nb\n", "$Id: 0123456789abcdef $\na\nB\n",
                 "stage", {3, 3, 3, 3}, "$Id$\na\nB\n", "$Id: 0123456789abcdef $\na\nB\n", "M  f.txt\n"},
        // (git lists it by its size alone, as it did before the edit; `git diff` shows nothing.)
        ViewCase{"IdentRevertAnotherLine", "*.txt ident\n", "", "$Id$\na\nb\n", "$Id: 0123456789abcdef $\na\nB\n",
                 "discard", {3, 3, 3, 3}, "$Id$\na\nb\n", "$Id: 0123456789abcdef $\na\nb\n", " M f.txt\n"},
        ViewCase{"IdentAutocrlfStageAnotherLine", "*.txt ident\n", "true", "$Id$\r\na\r\n", "$Id: abc $\r\nA\r\n",
                 "stage", {2, 2, 2, 2}, "$Id$\nA\n", "$Id: abc $\r\nA\r\n", "M  f.txt\n"},
        ViewCase{"TextCrCrLfStageLineBelow", "* text\n", "", "a\r\r\nb\nc\n", "a\r\r\nb\nC\n", "stage",
                 {3, 3, 4, 4}, "a\r\nb\nC\n", "a\r\r\nb\nC\n", "M  f.txt\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Under `ident` the git program expands every "$Id$" on checkout and takes each back when it
// compares: the view shows no change where `git diff` shows none, and staging a real change of
// another line stages exactly that line.
TEST(StageLines, IdentExpansionIsNoChangeAndLinesStageAsGitAddsThem) {
  GitRepo repo;
  repo.write(".gitattributes", "*.txt ident\n");
  const std::string head = "$Id$\nkeep\nold\n$Id$ twice\n";
  repo.write("f.txt", head);
  repo.commit_all("base");
  std::filesystem::remove(repo.root() + "/f.txt");
  repo.git({"checkout", "--", "f.txt"});
  const std::string expanded = repo.read("f.txt");
  ASSERT_NE(expanded, head);
  ASSERT_EQ(repo.git({"diff"}), "");
  CmdReply loaded = invoke("git_diff_file", {{"root", repo.root()}, {"path", "f.txt"}, {"staged", false}});
  ASSERT_TRUE(loaded.ok) << loaded.value;
  EXPECT_EQ(loaded.value["original"], head);
  EXPECT_EQ(loaded.value["modified"], head);

  std::string work = expanded;
  work.replace(work.find("old\n"), 4, "new\n");
  repo.write("f.txt", work);
  loaded = invoke("git_diff_file", {{"root", repo.root()}, {"path", "f.txt"}, {"staged", false}});
  ASSERT_TRUE(loaded.ok) << loaded.value;
  EXPECT_EQ(loaded.value["modified"], "$Id$\nkeep\nnew\n$Id$ twice\n");
  CmdReply r = view_action(repo, "stage", {3, 3, 3, 3});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(index_text(repo, "f.txt"), "$Id$\nkeep\nnew\n$Id$ twice\n");
  EXPECT_EQ(repo.git({"diff"}), "");
  EXPECT_EQ(repo.read("f.txt"), work);

  // Reverting it keeps the expanded lines' own bytes and leaves nothing for git to show.
  repo.git({"reset", "-q", "--", "f.txt"});
  r = view_action(repo, "discard", {3, 3, 3, 3});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(repo.read("f.txt"), expanded);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

// A tracked folder replaced by a link to a folder outside: git lists its files as deleted. The
// view shows their staged side, staging a deletion stages it as `git rm --cached` does, and
// nothing is read or written through the link.
TEST(StageLines, FileBehindAFolderThatBecameALinkIsDeleted) {
  GitRepo repo;
  repo.write("ld/x", "one\ntwo\n");
  repo.write("ld/y", "why\n");
  repo.commit_all("base");
  repo.temp().write("outside/x", "outside x\n");
  repo.temp().write("outside/y", "outside y\n");
  std::filesystem::remove_all(repo.root() + "/ld");
  std::filesystem::create_symlink(repo.temp().str() + "/outside", repo.root() + "/ld");
  ASSERT_EQ(repo.git({"status", "--porcelain", "--untracked-files=no"}), " D ld/x\n D ld/y\n");

  for (const char* path : {"ld/x", "ld/y"}) {
    CmdReply loaded = invoke("git_diff_file", {{"root", repo.root()}, {"path", path}, {"staged", false}});
    ASSERT_TRUE(loaded.ok) << loaded.value;
    EXPECT_EQ(loaded.value["status"], "D");
    EXPECT_EQ(loaded.value["original"], index_text(repo, path));
    EXPECT_EQ(loaded.value["modified"], "");
  }
  // The view's change for "one\ntwo\n" against "": old lines 1-2, nothing on the new side.
  CmdReply r = invoke("git_stage_lines", range_args(repo, "ld/x", {1, 2, 1, 0}, "one\ntwo\n", ""));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=no"}), "D  ld/x\n D ld/y\n");
  EXPECT_EQ(repo.git({"ls-files", "ld"}), "ld/y\n");
  // A revert would write through the link, which leads out of the work tree: refused.
  r = invoke("git_discard_lines", {{"root", repo.root()},
                                   {"path", "ld/y"},
                                   {"startLine", 1},
                                   {"endLine", 0},
                                   {"originalStartLine", 1},
                                   {"originalEndLine", 1},
                                   {"workContent", ""},
                                   {"baseContent", "why\n"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "path escapes repository: ld/y");
  EXPECT_EQ(repo.temp().read("outside/x"), "outside x\n");
  EXPECT_EQ(repo.temp().read("outside/y"), "outside y\n");
  EXPECT_TRUE(std::filesystem::is_symlink(repo.root() + "/ld"));
}

TEST(StageLines, UnstagingEveryLineOfANewFileLeavesItUntracked) {
  GitRepo repo;
  repo.write("base.txt", "b\n");
  repo.commit_all("base");
  repo.write("new.txt", "n1\nn2\n");
  repo.git({"add", "new.txt"});
  // Staged view: HEAD "" (one empty line) against the index; the editor lists its one line as
  // replaced by all three of the index (the last one empty), and the page sends the index side
  // as old, HEAD's as new.
  CmdReply r = invoke("git_unstage_lines", range_args(repo, "new.txt", {1, 3, 1, 1}, "n1\nn2\n", ""));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(repo.porcelain(), "?? new.txt\n");
}

TEST(DiscardLines, RevertInAnUntrackedFileIsRefusedAsItIs) {
  GitRepo repo;
  repo.write("base.txt", "b\n");
  repo.commit_all("base");
  repo.write("u.txt", "u1\nu2\n");
  CmdReply r = invoke("git_discard_lines", {{"root", repo.root()}, {"path", "u.txt"}, {"startLine", 1},
                                            {"endLine", 2}, {"originalStartLine", 1}, {"originalEndLine", 0},
                                            {"workContent", "u1\nu2\n"}, {"baseContent", ""}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().find("reload the diff"), std::string::npos) << r.value;
  EXPECT_EQ(repo.read("u.txt"), "u1\nu2\n");
}

// Where the chosen lines cannot be carried exactly between the view's text and the file, the
// action is refused with a text that says what to do instead (never the stale-view text, which
// would have the user reload for ever), and nothing is written.
TEST(ViewLineRefusals, NothingChangesAndTheTextNamesTheWholeFileAction) {
  struct Case {
    const char* name;
    const char* attributes;
    std::string head, work;
    const char* action;
    Lines lines;  // as in ViewLineCases
    const char* says;
  };
  std::vector<Case> cases = {
      // Without a smudge step the index line would come back still prefixed.
      {"CleanOnlyPrefix", "*.txt filter=gtclean\n", "a\nb\n", "a\nB\n", "discard", {2, 2, 2, 2}, "Reset File"},
      // A hidden comment between the two chosen lines would go with them.
      {"HiddenLineInsideTheRange", "*.txt filter=strip\n", "a\nb\nc\nd\n", "a\nB\n# n\nC\nd\n", "discard",
       {2, 3, 2, 3}, "Reset File"},
      // Only the first of the two view lines of "NEW\r\r\n": its end is no line end once staged.
      {"HalfOfACrCrLf", "* text\n", "a\nb\nc\n", "a\nb\nc\nNEW\r\r\n", "stage", {4, 3, 4, 4}, "whole file"},
  };
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write(".gitattributes", c.attributes);
    configure_drivers(repo);
    repo.write("f.txt", c.head);
    repo.commit_all("base");
    repo.write("f.txt", c.work);
    std::string index_before = index_text(repo, "f.txt");
    CmdReply r = view_action(repo, c.action, c.lines);
    ASSERT_FALSE(r.ok) << c.name;
    std::string text = r.value;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find("reload the diff"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(repo.read("f.txt"), c.work) << c.name;
    EXPECT_EQ(index_text(repo, "f.txt"), index_before) << c.name;
  }
}

// A tracked file replaced by a named pipe: listed and shown as modified, as the git program
// lists it, and no line action reads the pipe or stages a made-up empty file for it.
TEST(StageLines, NamedPipeIsNeverReadNorStaged) {
  GitRepo repo;
  repo.write("f", "a\nb\n");
  repo.commit_all("base");
  std::filesystem::remove(repo.root() + "/f");
  ASSERT_EQ(::mkfifo((repo.root() + "/f").c_str(), 0644), 0);
  ASSERT_EQ(repo.porcelain(), " M f\n");
  CmdReply loaded = invoke("git_diff_file", {{"root", repo.root()}, {"path", "f"}, {"staged", false}});
  ASSERT_TRUE(loaded.ok) << loaded.value;
  EXPECT_EQ(loaded.value["status"], "M");
  const std::string original = loaded.value["original"], modified = loaded.value["modified"];
  std::string index_before = repo.git({"ls-files", "-s", "f"});
  // The view's one change: the three index lines (the last one empty) in place of the one empty line.
  CmdReply staged = invoke("git_stage_lines", range_args(repo, "f", {1, 3, 1, 1}, original, modified));
  CmdReply reverted = invoke("git_discard_lines", {{"root", repo.root()}, {"path", "f"}, {"startLine", 1},
                                                   {"endLine", 1}, {"originalStartLine", 1}, {"originalEndLine", 3},
                                                   {"workContent", modified}, {"baseContent", original}});
  for (const CmdReply& r : {staged, reverted}) {
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("named pipe"), std::string::npos) << r.value;
  }
  EXPECT_EQ(repo.git({"ls-files", "-s", "f"}), index_before);
  struct stat st;
  ASSERT_EQ(::lstat((repo.root() + "/f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(repo.porcelain(), " M f\n");
}
