// Diff lists, file texts and capped patch texts.
#include <algorithm>

#include <gtest/gtest.h>

#include <filesystem>

#include "gitcmd/diff.h"
#include "gitcmd/status.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;
using testing_support::invoke;
namespace fs = std::filesystem;

namespace {

std::string entries_text(const std::vector<GitDiffEntry>& entries) {
  std::string out;
  for (const auto& e : entries)
    out += e.path + " " + e.status + " +" + std::to_string(e.additions) + " -" + std::to_string(e.deletions) + "\n";
  return out;
}

std::string lines(int n, const std::string& prefix) {
  std::string out;
  for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

}  // namespace

TEST(DiffSummary, StagedAndUnstagedWithCounts) {
  GitRepo g;
  g.write("a.txt", lines(10, "a"));
  g.write("del.txt", "x\ny\n");
  g.write("bin.dat", std::string("\0\1\2", 3));
  g.commit_all("base");
  g.write("a.txt", lines(8, "a") + "new\n");     // 1 added, 2 removed
  g.git({"add", "a.txt"});
  g.write("a.txt", lines(8, "a") + "new\nmore\n");  // one more line, unstaged
  g.git({"rm", "-q", "del.txt"});
  g.write("bin.dat", std::string("\0\1\3", 3));
  g.write("untracked.txt", "u\n");
  auto s = git_diff_summary(g.root());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(entries_text(s->staged), "a.txt M +1 -2\ndel.txt D +0 -2\n");
  EXPECT_EQ(entries_text(s->unstaged), "a.txt M +1 -0\nbin.dat M +0 -0\n");
  EXPECT_EQ(s->to_json().dump().find("oldPath"), std::string::npos);
}

TEST(DiffSummary, EmptyRepoListsIndexAsAdded) {
  GitRepo g;
  g.write("b.txt", "1\n2\n");
  g.write("a.txt", "1\n");
  g.git({"add", "-A"});
  auto s = git_diff_summary(g.root());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(entries_text(s->staged), "a.txt A +1 -0\nb.txt A +2 -0\n");
  auto patch = git_staged_diff(g.root());
  ASSERT_TRUE(patch.ok());
  EXPECT_NE(patch->find("new file mode 100644"), std::string::npos);
  EXPECT_NE(patch->find("+++ b/b.txt\n@@ -0,0 +1,2 @@\n+1\n+2\n"), std::string::npos);
}

TEST(PatchText, MatchesGitAndLeavesUntrackedOut) {
  GitRepo g;
  g.write("a.txt", "one\ntwo\nthree");
  g.commit_all("base");
  g.write("a.txt", "one\n2\nthree");
  g.write("untracked.txt", "u\n");
  auto patch = git_unstaged_diff(g.root());
  ASSERT_TRUE(patch.ok()) << patch.error();
  EXPECT_EQ(*patch, g.git({"diff", "--no-color"}));
  EXPECT_EQ(patch->find("untracked"), std::string::npos);
  EXPECT_EQ(*git_staged_diff(g.root()), "");
}

TEST(PatchText, CapCutsAfterTheCrossingLine) {
  GitRepo g;
  g.write("big.txt", "");
  g.commit_all("base");
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += "line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
  g.write("big.txt", content);
  g.git({"add", "big.txt"});
  auto patch = git_staged_diff(g.root());
  ASSERT_TRUE(patch.ok());
  std::string full = g.git({"diff", "--cached", "--no-color"});
  ASSERT_GT(full.size(), kPatchCap);
  // The kept part is the full patch up to the end of the line that crossed the cap.
  size_t cut = full.find('\n', kPatchCap - 1) + 1;
  size_t line_start = full.rfind('\n', kPatchCap - 1) + 1;
  ASSERT_LT(line_start, kPatchCap);
  EXPECT_EQ(*patch, full.substr(0, cut) + "\n[diff truncated]\n");
}

TEST(PatchText, NoteOnlyWhenLinesAreLeftOut) {
  // A patch cut at the cap says so; a patch that fits (up to the cap exactly, or ending with the
  // line that crosses it) is whole and says nothing of a cut.
  GitRepo g;
  g.write("f.txt", "");
  g.commit_all("base");
  auto content_for = [](size_t last_line_len, bool one_more_line) {
    std::string content;
    for (int i = 0; i < 1900; ++i) content += std::string(100, 'y') + "\n";
    content += std::string(last_line_len, 'z') + "\n";
    if (one_more_line) content += "w\n";
    return content;
  };
  auto full_for = [&](size_t last_line_len, bool one_more_line) {
    g.write("f.txt", content_for(last_line_len, one_more_line));
    g.git({"add", "f.txt"});
    return g.git({"diff", "--cached", "--no-color"});
  };
  // The patch grows by one byte per byte of the last line: find the lengths that land on the cap.
  size_t probe = full_for(1000, false).size();
  ASSERT_LT(probe, kPatchCap);
  const size_t at_cap = 1000 + (kPatchCap - probe);
  struct Case {
    const char* name;
    size_t last_line_len;
    bool one_more_line;
    size_t full_size;
    bool cut;
  } cases[] = {
      {"one byte under the cap", at_cap - 1, false, kPatchCap - 1, false},
      {"exactly the cap", at_cap, false, kPatchCap, false},
      {"one byte over, the last line crossing", at_cap + 1, false, kPatchCap + 1, false},
      {"a line after the one reaching the cap", at_cap, true, kPatchCap + 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string full = full_for(c.last_line_len, c.one_more_line);
    ASSERT_EQ(full.size(), c.full_size);
    auto patch = git_staged_diff(g.root());
    ASSERT_TRUE(patch.ok()) << patch.error();
    std::string expected = c.cut ? full.substr(0, kPatchCap) + kTruncatedNote : full;
    // Sizes and tails first: a failure prints them instead of 200 KiB of patch.
    EXPECT_EQ(patch->size(), expected.size());
    EXPECT_EQ(patch->substr(patch->size() - std::min<size_t>(40, patch->size())),
              expected.substr(expected.size() - std::min<size_t>(40, expected.size())));
    EXPECT_TRUE(*patch == expected);
  }
}

TEST(DiffFile, WorkTreeCases) {
  GitRepo g;
  g.write("a.txt", "old\n");
  g.write("gone.txt", "was here\n");
  g.write("bin.dat", "text now\n");
  g.commit_all("base");
  g.write("a.txt", "new \xff\n");
  fs::remove(g.root() + "/gone.txt");
  g.write("only-work.txt", "fresh\n");
  g.write("bin.dat", std::string("x\0y", 3));

  auto a = gitcmd::git_diff_file(g.root(), "a.txt", false);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->to_json().dump(),
            "{\"path\":\"a.txt\",\"status\":\"M\",\"original\":\"old\\n\",\"modified\":\"new \xEF\xBF\xBD\\n\","
            "\"isBinary\":false,\"notUtf8\":true}");
  EXPECT_EQ(a->status, "M");
  EXPECT_EQ(a->original, "old\n");
  EXPECT_EQ(a->modified, "new \xEF\xBF\xBD\n");
  EXPECT_FALSE(a->is_binary);

  auto gone = gitcmd::git_diff_file(g.root(), "gone.txt", false);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->status, "D");
  EXPECT_EQ(gone->original, "was here\n");
  EXPECT_EQ(gone->modified, "");

  auto fresh = gitcmd::git_diff_file(g.root(), "only-work.txt", false);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->status, "M");
  EXPECT_EQ(fresh->original, "");
  EXPECT_EQ(fresh->modified, "fresh\n");

  auto bin = gitcmd::git_diff_file(g.root(), "bin.dat", false);
  ASSERT_TRUE(bin.ok());
  EXPECT_TRUE(bin->is_binary);
  EXPECT_EQ(bin->original, "");
  EXPECT_EQ(bin->modified, "");

  // "\" is part of a file name, never a separator: the two files below stay apart.
  g.write("dir/x.txt", "slash\n");
  g.write("dir\\x.txt", "backslash\n");
  auto named = gitcmd::git_diff_file(g.root(), "dir\\x.txt", false);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->path, "dir\\x.txt");
  EXPECT_EQ(named->modified, "backslash\n");
  auto status = gitcmd::git_status(g.root());
  ASSERT_TRUE(status.ok());
  std::vector<std::string> paths;
  for (const auto& f : status->files) paths.push_back(f.path);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "dir\\x.txt"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "dir/x.txt"), paths.end());
}

TEST(DiffFile, StagedTextsAndArgs) {
  GitRepo g;
  g.write("a.txt", "head\n");
  g.commit_all("base");
  g.write("a.txt", "index\n");
  g.git({"add", "a.txt"});
  g.write("a.txt", "work\n");
  auto reply = invoke("git_diff_file", {{"root", g.root()}, {"path", "a.txt"}, {"staged", true}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["original"], "head\n");
  EXPECT_EQ(reply.value["modified"], "index\n");
  EXPECT_EQ(reply.value["status"], "M");
  EXPECT_FALSE(reply.value.contains("oldPath"));
  auto bad = invoke("git_diff_file", {{"root", g.root()}, {"path", "a.txt"}});
  EXPECT_EQ(bad.value, "invalid args `staged` for command `git_diff_file`: command git_diff_file missing required key staged");
}

// Whoever reads the staged view to tell a later restaging apart gets the index entry itself: a
// binary file (whose texts stay empty) replaced by another of the same size reads differently.
TEST(DiffFile, StagedViewNamesTheIndexEntry) {
  GitRepo g;
  g.write("img.bin", std::string("\0\1\2\3", 4));
  g.write("t.txt", "head\n");
  g.commit_all("base");
  auto staged = [&](const std::string& path) {
    auto reply = invoke("git_diff_file", {{"root", g.root()}, {"path", path}, {"staged", true}});
    EXPECT_TRUE(reply.ok) << reply.value;
    return reply.value;
  };
  auto first = staged("img.bin");
  EXPECT_EQ(first["isBinary"], true);
  EXPECT_EQ(first["modified"], "");
  EXPECT_EQ(first["stagedBlob"], g.rev(":img.bin"));
  EXPECT_EQ(first["stagedMode"], 0100644);
  g.write("img.bin", std::string("\0\9\2\3", 4));
  g.git({"add", "img.bin"});
  auto second = staged("img.bin");
  EXPECT_EQ(second["modified"], "");
  EXPECT_EQ(second["stagedBlob"], g.rev(":img.bin"));
  EXPECT_NE(second["stagedBlob"], first["stagedBlob"]);
  // Only the mode changed: the blob is the same, the entry is not.
  g.git({"update-index", "--chmod=+x", "img.bin"});
  auto third = staged("img.bin");
  EXPECT_EQ(third["stagedBlob"], second["stagedBlob"]);
  EXPECT_EQ(third["stagedMode"], 0100755);
  // No index entry (staged deletion): nothing to name; the work-tree view never names one.
  g.git({"rm", "-q", "--cached", "t.txt"});
  EXPECT_FALSE(staged("t.txt").contains("stagedBlob"));
  auto work = invoke("git_diff_file", {{"root", g.root()}, {"path", "img.bin"}, {"staged", false}});
  ASSERT_TRUE(work.ok) << work.value;
  EXPECT_FALSE(work.value.contains("stagedBlob"));
}

TEST(DiffCommitFile, RootCommitAndShaTexts) {
  GitRepo g;
  g.write("a.txt", "v1\n");
  std::string first = g.commit_all("one");
  g.write("a.txt", "v2\n");
  std::string second = g.commit_all("two");

  auto root_file = git_diff_commit_file(g.root(), "a.txt", std::nullopt, first);
  ASSERT_TRUE(root_file.ok()) << root_file.error();
  EXPECT_EQ(root_file->status, "A");
  EXPECT_EQ(root_file->original, "");
  EXPECT_EQ(root_file->modified, "v1\n");

  auto change = git_diff_commit_file(g.root(), "a.txt", std::nullopt, second);
  ASSERT_TRUE(change.ok());
  EXPECT_EQ(change->status, "M");
  EXPECT_EQ(change->original, "v1\n");
  EXPECT_EQ(change->modified, "v2\n");

  auto reversed = git_diff_commit_file(g.root(), "a.txt", second, first);
  ASSERT_TRUE(reversed.ok());
  EXPECT_EQ(reversed->original, "v2\n");

  EXPECT_EQ(git_diff_commit_file(g.root(), "a.txt", std::nullopt, "xyz").error(), "invalid commit sha");
  EXPECT_EQ(git_diff_commit_file(g.root(), "a.txt", std::nullopt, second.substr(0, 7)).error(), "commit not found");
  EXPECT_EQ(git_diff_commit_file(g.root(), "a.txt", std::string(""), second).error(), "invalid commit sha");

  // fromSha null and absent both mean "first parent".
  auto null_from = invoke("git_diff_commit_file",
                          {{"root", g.root()}, {"path", "a.txt"}, {"fromSha", nullptr}, {"toSha", second}});
  ASSERT_TRUE(null_from.ok) << null_from.value;
  EXPECT_EQ(null_from.value["original"], "v1\n");
}

TEST(DiffCommits, EchoesShasAndSortsFiles) {
  GitRepo g;
  g.write("z.txt", "z\n");
  std::string first = g.commit_all("one");
  g.write("b.txt", "b\n");
  g.write("a.txt", "a\n");
  g.write("z.txt", "z2\n");
  std::string second = g.commit_all("two");
  std::string upper = second;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto d = git_diff_commits(g.root(), first, upper);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->from_sha, first);
  EXPECT_EQ(d->to_sha, upper);
  EXPECT_EQ(entries_text(d->files), "a.txt A +1 -0\nb.txt A +1 -0\nz.txt M +1 -1\n");
  EXPECT_EQ(git_diff_commits(g.root(), "nothex", second).error(), "invalid commit sha");
  EXPECT_EQ(git_diff_commits(g.root(), first, std::string(40, 'a')).error(), "commit not found");
  EXPECT_EQ(git_diff_commits(g.root() + "/nope", first, second).error(), "workspace path does not exist");
}

// The library aborts the process while making the patch of an emptied work file under a
// line-ending attribute or setting, or of an empty file in place of a link. Each form runs in
// the headless runner, so an abort shows as a failed call instead of ending this test program.
struct EmptiedCase {
  const char* name;
  const char* attributes;  // ".gitattributes" content, "" for none
  const char* autocrlf;    // core.autocrlf value, "" for unset
};

class EmptiedFile : public ::testing::TestWithParam<EmptiedCase> {};

TEST_P(EmptiedFile, CountsAndPatchesWithoutEndingTheProcess) {
  GitRepo g;
  const EmptiedCase& c = GetParam();
  if (*c.attributes) g.write(".gitattributes", c.attributes);
  if (*c.autocrlf) g.git({"config", "core.autocrlf", c.autocrlf});
  g.write("a.txt", "one\ntwo\n");
  g.write("keep.txt", "same\n");
  fs::create_symlink("keep.txt", g.root() + "/link");
  g.commit_all("base");
  g.write("a.txt", "");
  fs::remove(g.root() + "/link");
  g.write("link", "");

  const nlohmann::json root = {{"root", g.root()}};
  testing_support::CmdReply summary = testing_support::norvi_cmd("git_diff_summary", root);
  ASSERT_TRUE(summary.ok) << summary.value;
  std::string counted;
  for (const auto& e : summary.value["unstaged"])
    counted += e["path"].get<std::string>() + " +" + std::to_string(e["additions"].get<int>()) + " -" +
               std::to_string(e["deletions"].get<int>()) + "\n";
  // git lists the link's type change as a deleted link and an added (empty) file.
  EXPECT_EQ(counted, "a.txt +0 -2\nlink +0 -1\nlink +0 -0\n");

  testing_support::CmdReply patch = testing_support::norvi_cmd("git_unstaged_diff", root);
  ASSERT_TRUE(patch.ok) << patch.value;
  const std::string text = patch.value.get<std::string>();
  EXPECT_NE(text.find("@@ -1,2 +0,0 @@\n-one\n-two\n"), std::string::npos) << text;
  EXPECT_NE(text.find("-keep.txt"), std::string::npos) << text;

  testing_support::CmdReply file =
      testing_support::norvi_cmd("git_diff_file", {{"root", g.root()}, {"path", "a.txt"}, {"staged", false}});
  ASSERT_TRUE(file.ok) << file.value;
  EXPECT_EQ(file.value["original"], "one\ntwo\n");
  EXPECT_EQ(file.value["modified"], "");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EmptiedFile,
    ::testing::Values(EmptiedCase{"TextAuto", "* text=auto\n", ""}, EmptiedCase{"TextByPattern", "*.txt text\n", ""},
                      EmptiedCase{"TextEolLf", "* text eol=lf\n", ""}, EmptiedCase{"EolCrlf", "* eol=crlf\n", ""},
                      EmptiedCase{"AutocrlfTrue", "", "true"}, EmptiedCase{"AutocrlfInput", "", "input"},
                      EmptiedCase{"NoConversion", "", ""}),
    [](const ::testing::TestParamInfo<EmptiedCase>& info) { return std::string(info.param.name); });

// Line breaks are compared as git compares the two versions: a conversion on the way to the
// index is no change, a whole file turned from CRLF to LF is one the view must name.
struct BreaksCase {
  const char* name;
  const char* attributes;
  const char* autocrlf;
  std::string committed, work;
  bool changed;
};

class LineEndingsChanged : public ::testing::TestWithParam<BreaksCase> {};

TEST_P(LineEndingsChanged, FollowsWhatGitCompares) {
  const BreaksCase& c = GetParam();
  GitRepo g;
  if (*c.attributes) g.write(".gitattributes", c.attributes);
  if (*c.autocrlf) g.git({"config", "core.autocrlf", c.autocrlf});
  g.write("f.txt", c.committed);
  g.commit_all("base");
  g.write("f.txt", c.work);
  auto unstaged = gitcmd::git_diff_file(g.root(), "f.txt", false);
  ASSERT_TRUE(unstaged.ok()) << unstaged.error();
  EXPECT_EQ(unstaged->line_endings_changed, c.changed);
  EXPECT_EQ(unstaged->to_json().contains("lineEndingsChanged"), c.changed);
  g.git({"add", "f.txt"});
  auto staged = gitcmd::git_diff_file(g.root(), "f.txt", true);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(staged->line_endings_changed, c.changed);
  // The history's view of the same change says the same.
  g.git({"commit", "-q", "-m", "next"});
  auto committed = git_diff_commit_file(g.root(), "f.txt", std::nullopt, g.rev("HEAD"));
  ASSERT_TRUE(committed.ok()) << committed.error();
  EXPECT_EQ(committed->line_endings_changed, c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEndingsChanged,
    ::testing::Values(BreaksCase{"CrlfToLf", "", "", "a\r\nb\r\nc\r\n", "a\nb\nc\n", true},
                      BreaksCase{"OneLineTurnedToLf", "", "", "a\r\nb\r\nc\r\n", "a\r\nb\nc\r\n", true},
                      BreaksCase{"ContentOnly", "", "", "a\nb\n", "a\nB\n", false},
                      BreaksCase{"FinalBreakAddedIsALineChange", "", "", "a\nb", "a\nb\n", false},
                      BreaksCase{"AutocrlfContentChange", "", "true", "a\r\nb\r\n", "a\r\nB\r\n", false},
                      BreaksCase{"EolCrlfContentChange", "* text eol=crlf\n", "", "a\r\nb\r\n", "a\r\nB\r\n", false}),
    [](const ::testing::TestParamInfo<BreaksCase>& info) { return std::string(info.param.name); });

// What the diff view's lines cannot show, told by the bytes and modes as git sees them: a file is
// "not UTF-8" by its bytes (a UTF-8 text may hold U+FFFD itself), and a mode change carries both
// modes. Each case in the unstaged view, the staged view (after `git add`) and the commit view.
TEST(DiffFile, BytesAndModesDecideWhatTheViewIsTold) {
  struct Case {
    const char* name;
    std::string before, after;
    bool exec_after;
    bool not_utf8;
    const char* modes;  // "old new" in octal, "" for none
  };
  std::vector<Case> cases = {
      {"UTF-8 holding U+FFFD", "r: \xEF\xBF\xBD\nb\n", "r: \xEF\xBF\xBD\nB\n", false, false, ""},
      {"a byte that is no UTF-8", "caf\xE9\nb\n", "caf\xE9\nB\n", false, true, ""},
      {"executable bit alone", "a\n", "a\n", true, false, "100644 100755"},
  };
  for (const Case& c : cases) {
    GitRepo g;
    g.write("f.txt", c.before);
    g.commit_all("base");
    g.write("f.txt", c.after);
    if (c.exec_after) fs::permissions(g.root() + "/f.txt", fs::perms::owner_exec, fs::perm_options::add);
    auto check = [&](const base::Result<GitDiffFile>& d, const std::string& view) {
      ASSERT_TRUE(d.ok()) << d.error();
      EXPECT_EQ(d->not_utf8, c.not_utf8) << c.name << " " << view;
      std::string modes;
      if (d->modes) {
        char text[32];
        std::snprintf(text, sizeof text, "%o %o", d->modes->first, d->modes->second);
        modes = text;
      }
      EXPECT_EQ(modes, c.modes) << c.name << " " << view;
    };
    check(gitcmd::git_diff_file(g.root(), "f.txt", false), "unstaged");
    g.git({"add", "f.txt"});
    check(gitcmd::git_diff_file(g.root(), "f.txt", true), "staged");
    g.git({"commit", "-qm", "change"});
    check(gitcmd::git_diff_commit_file(g.root(), "f.txt", std::nullopt, g.rev("HEAD")), "commit");
  }
}
