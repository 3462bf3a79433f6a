// Names that are not UTF-8, in real repositories: every path the git program lists is listed,
// and every action on such a row reaches that very file. Calls go the page's way: the names
// travel as the reply writer sends them and come back as the page sends them.
#include <gtest/gtest.h>

#include <set>

#include "base/utf8.h"
#include "support/git_fixture.h"

using nlohmann::json;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke_as_page;

namespace {

const std::string kBad = "bad\xff.txt";
const std::string kFolder = "d\xe9j\xe0";  // a folder named in Latin-1

// The records of a NUL-separated git listing, as bytes.
std::vector<std::string> nul_records(const std::string& out) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\0', at);
    if (end == std::string::npos) end = out.size();
    records.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return records;
}

std::set<std::string> git_status_paths(const GitRepo& g) {
  std::set<std::string> paths;
  for (const std::string& rec :
       nul_records(g.git({"status", "--porcelain", "-z", "--untracked-files=all", "--no-renames"})))
    paths.insert(rec.substr(3));
  return paths;
}

std::set<std::string> git_names(const GitRepo& g, std::vector<std::string> args) {
  auto list = nul_records(g.git(args));
  return {list.begin(), list.end()};
}

// The bytes of every path a reply's list names.
std::set<std::string> listed(const json& files) {
  std::set<std::string> out;
  for (const json& f : files) {
    auto bytes = base::path_bytes(f["path"].get<std::string>());
    EXPECT_TRUE(bytes) << f;
    if (bytes) out.insert(*bytes);
  }
  return out;
}

CmdReply call(const std::string& command, json args) { return invoke_as_page(command, args); }

void ok(const CmdReply& r) { EXPECT_TRUE(r.ok) << r.value; }

}  // namespace

// Each way the status is read (the own scan, the library when the scan stands aside, the git
// program for a split index) lists what `git status` lists, the diff summary what `git diff`
// lists.
TEST(NonUtf8Names, StatusAndSummaryListEveryPathTheGitProgramLists) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> routes = {
      {"scan", {}},
      {"library", {"config", "core.ignorestat", "true"}},
      {"program", {"update-index", "--split-index"}},
  };
  for (const auto& [route, setup] : routes) {
    GitRepo g;
    g.write("ok.txt", "a\n");
    g.write(kBad, "b\n");
    g.write(kFolder + "/x\x80.txt", "c\n");
    g.write("caf\xc3\xa9.txt", "d\n");
    g.commit_all("base");
    g.write(kBad, "b2\n");
    g.write(kFolder + "/x\x80.txt", "c2\n");
    g.git({"add", "--", kFolder + "/x\x80.txt"});
    g.write("new\xfe.txt", "n\n");
    g.write("ok.txt", "a2\n");
    if (!setup.empty()) g.git(setup);

    CmdReply status = call("git_status", {{"root", g.root()}});
    ASSERT_TRUE(status.ok) << route << " " << status.value;
    std::set<std::string> expected = git_status_paths(g);
    EXPECT_EQ(expected.size(), 4u) << route;
    EXPECT_EQ(listed(status.value["files"]), expected) << route;

    if (std::string(route) == "program") continue;  // the summary reads no split index yet
    CmdReply summary = call("git_diff_summary", {{"root", g.root()}});
    ASSERT_TRUE(summary.ok) << route << " " << summary.value;
    EXPECT_EQ(listed(summary.value["staged"]), git_names(g, {"diff", "--cached", "--name-only", "-z"})) << route;
    EXPECT_EQ(listed(summary.value["unstaged"]), git_names(g, {"diff", "--name-only", "-z"})) << route;
  }
}

// Diff, whole-file and line actions, discard and commit on one such file, each checked with git.
TEST(NonUtf8Names, EveryActionReachesTheFileThatGitNames) {
  GitRepo g;
  g.write(kBad, "one\ntwo\n");
  g.write("other.txt", "o\n");
  g.commit_all("base");
  g.write(kBad, "one\nTWO\nthree\n");
  const std::string p = base::path_text(kBad);
  const json at = {{"root", g.root()}, {"path", p}};

  CmdReply diff = call("git_diff_file", {{"root", g.root()}, {"path", p}, {"staged", false}});
  ASSERT_TRUE(diff.ok) << diff.value;
  EXPECT_EQ(diff.value["path"], p);
  EXPECT_EQ(diff.value["original"], "one\ntwo\n");
  EXPECT_EQ(diff.value["modified"], "one\nTWO\nthree\n");

  ok(call("git_stage", at));
  EXPECT_EQ(g.git({"show", ":" + kBad}), "one\nTWO\nthree\n");
  ok(call("git_unstage", at));
  EXPECT_EQ(g.git({"show", ":" + kBad}), "one\ntwo\n");

  // Line 2 alone, as the diff view sends it.
  json lines = {{"root", g.root()}, {"path", p}, {"oldStart", 2}, {"oldEnd", 2}, {"newStart", 2},
                {"newEnd", 2}, {"expectedOld", "one\ntwo\n"}, {"expectedNew", "one\nTWO\nthree\n"}};
  ok(call("git_stage_lines", lines));
  EXPECT_EQ(g.git({"show", ":" + kBad}), "one\nTWO\n");
  // And back out of the index, the staged diff's index side as old, HEAD's as new.
  json back = {{"root", g.root()}, {"path", p}, {"oldStart", 2}, {"oldEnd", 2}, {"newStart", 2},
               {"newEnd", 2}, {"expectedOld", "one\nTWO\n"}, {"expectedNew", "one\ntwo\n"}};
  ok(call("git_unstage_lines", back));
  EXPECT_EQ(g.git({"show", ":" + kBad}), "one\ntwo\n");
  EXPECT_EQ(g.git({"diff", "--cached", "--name-only"}), "");
  // The added third line reverted in the work file alone.
  ok(call("git_discard_lines", {{"root", g.root()}, {"path", p}, {"startLine", 3}, {"endLine", 3},
                                {"originalStartLine", 3}, {"originalEndLine", 2},
                                {"workContent", "one\nTWO\nthree\n"}, {"baseContent", "one\ntwo\n"}}));
  EXPECT_EQ(g.read(kBad), "one\nTWO\n");

  ok(call("git_discard_file", at));
  EXPECT_EQ(g.read(kBad), "one\ntwo\n");
  EXPECT_EQ(g.porcelain(), "");

  g.write(kBad, "changed\n");
  ok(call("git_stage", at));
  CmdReply commit = call("git_commit", {{"root", g.root()}, {"message", "bytes"}});
  ASSERT_TRUE(commit.ok) << commit.value;
  EXPECT_EQ(git_names(g, {"show", "--name-only", "-z", "--format=", "HEAD"}), std::set<std::string>{kBad});

  CmdReply shown = call("git_show", {{"root", g.root()}, {"sha", commit.value.get<std::string>()}});
  ASSERT_TRUE(shown.ok) << shown.value;
  EXPECT_EQ(listed(shown.value["files"]), std::set<std::string>{kBad});
  CmdReply past = call("git_diff_commit_file", {{"root", g.root()}, {"path", p}, {"toSha", commit.value}});
  ASSERT_TRUE(past.ok) << past.value;
  EXPECT_EQ(past.value["modified"], "changed\n");

  // A name the page could not have been given: escaped bytes that spell UTF-8 are refused, and
  // nothing changes.
  g.write(kBad, "again\n");
  CmdReply alias = invoke_as_page("git_stage", {{"root", g.root()}, {"path", base::path_text("caf\xc3") + "\xed\xb2\xa9"}});
  EXPECT_FALSE(alias.ok);
  EXPECT_EQ(nul_records(g.git({"status", "--porcelain", "-z"})), std::vector<std::string>{" M " + kBad});
}

TEST(NonUtf8Names, ConflictsNameTheFileAndResolveIt) {
  GitRepo g;
  g.conflict(kBad);
  const std::string p = base::path_text(kBad);
  CmdReply conflicts = call("git_conflicts", {{"root", g.root()}});
  ASSERT_TRUE(conflicts.ok) << conflicts.value;
  EXPECT_EQ(listed(conflicts.value), std::set<std::string>{kBad});
  CmdReply theirs = call("git_read_conflict_file", {{"root", g.root()}, {"path", p}, {"stage", "theirs"}});
  ASSERT_TRUE(theirs.ok) << theirs.value;
  EXPECT_EQ(theirs.value, "theirs\n");
  ok(call("git_resolve_side", {{"root", g.root()}, {"path", p}, {"side", "theirs"}}));
  EXPECT_EQ(g.read(kBad), "theirs\n");
  EXPECT_EQ(g.git({"show", ":" + kBad}), "theirs\n");
  EXPECT_EQ(g.git({"ls-files", "-u"}), "");
}
