// History: paging, counts against the first parent, merges, and git_show's texts.
#include <gtest/gtest.h>

#include "gitcmd/log.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;
using testing_support::invoke;

namespace {

// `count` commits on top of HEAD, each adding one file, made in one fast-import run with
// increasing commit times.
void add_commits(const GitRepo& g, int count, const std::string& branch = "main") {
  // The whole history goes to git as one fast-import stream, so 210 commits cost one process
  // instead of several for each commit.
  std::string stream;
  for (int i = 0; i < count; ++i) {
    stream += "commit refs/heads/" + branch + "\n";
    stream += "committer T <t@e> " + std::to_string(1700000000 + i) + " +0000\n";
    std::string msg = "commit " + std::to_string(i) + "\n";
    // The `data` length counts bytes, final newline included: "commit 7\n" is sent as 9. A wrong
    // count would make fast-import read the following commands as text, or text as commands.
    stream += "data " + std::to_string(msg.size()) + "\n" + msg;
    // Only the first commit names a parent; the later ones continue from the branch tip that
    // fast-import keeps during the run. The `^0` is needed because fast-import refuses a branch
    // that starts from itself by plain name.
    if (i == 0) stream += "from refs/heads/" + branch + "^0\n";
    std::string content = std::to_string(i) + "\n";
    stream += "M 100644 inline f" + std::to_string(i) + ".txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  auto r = testing_support::run_process({"git", "fast-import", "--quiet"}, g.root(), g.env(), stream);
  // A failed ASSERT returns from this helper only, so the calling test still runs on.
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace

// Pages through 211 commits, the base plus 210 imported ones, so that both the default page size
// and the cap are smaller than the history.
TEST(GitLog, LimitsAndOffsets) {
  GitRepo g;
  g.write("base.txt", "b\n");
  g.commit_all("base");
  add_commits(g, 210);
  // fast-import moves the branch but leaves the index and work tree at the base commit; the reset
  // brings them in line.
  g.git({"reset", "-q", "--hard"});
  struct Case {
    uint64_t offset, limit;
    // A limit of 0 means 50 and a limit of 1000 is cut to 200. Offset 205 leaves 6 of the 211
    // commits, and an offset at or past the end gives an empty page, not an error.
    size_t expected;
  } cases[] = {{0, 0, 50}, {0, 1000, 200}, {0, 7, 7}, {205, 50, 6}, {211, 5, 0}, {5000, 5, 0}};
  for (const auto& c : cases) {
    auto log = git_log(g.root(), c.offset, c.limit);
    ASSERT_TRUE(log.ok()) << log.error();
    EXPECT_EQ(log->size(), c.expected) << c.offset << "/" << c.limit;
  }
  auto page = git_log(g.root(), 3, 2);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 2u);
  // The base commit was made now, so commit-time order lists it first although it is the
  // oldest ancestor.
  EXPECT_EQ((*page)[0].sha, g.rev("HEAD~2"));
  // Offset 0 is the base commit, 1 and 2 are commits 209 and 208, so offset 3 is commit 207.
  EXPECT_EQ((*page)[0].summary, "commit 207");
  EXPECT_EQ((*page)[0].message, "commit 207\n");
  EXPECT_EQ((*page)[0].short_sha, (*page)[0].sha.substr(0, 7));
  EXPECT_EQ((*page)[0].time, 1700000207);
  EXPECT_EQ((*page)[0].files_changed, 1u);
  EXPECT_EQ((*page)[0].additions, 1u);
}

TEST(GitLog, EmptyRepoAndMergeAndRootCounts) {
  GitRepo g;
  // Before the first commit HEAD points at a branch that does not exist yet: the log is empty and
  // succeeds, while showing HEAD fails.
  auto empty = git_log(g.root(), 0, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(git_show(g.root(), "HEAD").error(), "commit not found");

  g.write("a.txt", "1\n2\n");
  g.write("b.txt", "x\n");
  g.commit_all("root", 1700000000);
  g.git({"checkout", "-q", "-b", "side"});
  g.write("side.txt", "s\n");
  g.commit_all("side", 1700000100);
  g.git({"checkout", "-q", "main"});
  g.write("a.txt", "1\n");
  g.commit_all("main change", 1700000200);
  g.git({"checkout", "-q", "-b", "unreachable"});
  g.commit_all("never listed", 1700000300);
  g.git({"checkout", "-q", "main"});
  // Both branches have moved since they split, so this makes a real merge commit; its time is
  // later than the others', which puts it at the front of the log.
  g.sh("GIT_COMMITTER_DATE='@1700000400 +0000' git merge -q --no-edit side");

  auto log = git_log(g.root(), 0, 0);
  ASSERT_TRUE(log.ok()) << log.error();
  // Root, side, main change and the merge; the commit on the other branch cannot be reached from
  // HEAD.
  ASSERT_EQ(log->size(), 4u);
  for (const auto& e : *log) EXPECT_NE(e.message, "never listed");
  const GitLogEntry& merge = log->front();
  EXPECT_TRUE(merge.is_merge);
  EXPECT_EQ(merge.parent_count, 2u);
  EXPECT_EQ(merge.files_changed, 1u);  // side.txt, against the first parent
  const GitLogEntry& root = log->back();
  EXPECT_EQ(root.summary, "root");
  EXPECT_EQ(root.files_changed, 2u);
  // With no parent, every line of the root counts as added: two in a.txt and one in b.txt.
  EXPECT_EQ(root.additions, 3u);

  auto shown = git_show(g.root(), merge.sha);
  ASSERT_TRUE(shown.ok());
  // The log counts one file for this merge, but git_show lists none for it.
  EXPECT_TRUE(shown->files.empty());
  EXPECT_EQ(shown->to_json().dump().find("summary"), std::string::npos);
}

TEST(GitShow, RevisionTexts) {
  GitRepo g;
  g.write("a.txt", "1\n");
  g.commit_all("first");
  g.write("a.txt", "2\n");
  std::string second = g.commit_all("second\n\nbody");
  // A short id is accepted, and the white space around it is ignored.
  auto shown = git_show(g.root(), "  " + second.substr(0, 7) + "\n");
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(shown->sha, second);
  EXPECT_EQ(shown->message, "second\n\nbody\n");
  ASSERT_EQ(shown->files.size(), 1u);
  EXPECT_EQ(shown->files[0].path, "a.txt");
  EXPECT_EQ(shown->files[0].status, "M");
  EXPECT_EQ(git_show(g.root(), "HEAD~1")->message, "first\n");
  EXPECT_EQ(git_show(g.root(), " \n\t").error(), "invalid commit sha");
  EXPECT_EQ(git_show(g.root(), "nope").error(), "commit not found");
  // The id exists but names a tree, which gets a different error from a name that resolves to
  // nothing.
  EXPECT_EQ(git_show(g.root(), g.rev("HEAD^{tree}")).error(), "not a commit");
  // The explicit length keeps the NUL inside the string. If the text were cut there, it would read
  // as HEAD and be found.
  EXPECT_EQ(git_show(g.root(), std::string("HEAD\0~1", 6)).error(), "commit not found");
  // The limit is sent as a floating-point number, and the command refuses it even though its value
  // is whole.
  auto reply = invoke("git_log", {{"root", g.root()}, {"offset", 0}, {"limit", 1.0}});
  EXPECT_FALSE(reply.ok);
}

// A commit whose text is not UTF-8 is shown as the git program shows it: converted from its
// `encoding` header, else with U+FFFD for the bytes that are not UTF-8; never as an empty message.
TEST(GitLog, CommitTextThatIsNotUtf8IsDecodedAsGitShowsIt) {
  struct Case {
    const char* what;
    std::string encoding_header;  // the header line, or empty
    std::string author;
    std::string message;
    std::string want_author, want_message, want_summary;
  };
  // In the third case \xc3 opens a two-byte sequence that the newline does not complete, so that
  // byte alone becomes U+FFFD and the newline stays.
  const Case cases[] = {
      {"no header, a stray byte", "", "Test User", "bad \xff message\n\nbody\n", "Test User",
       "bad \xEF\xBF\xBD message\n\nbody\n", "bad \xEF\xBF\xBD message"},
      {"Latin-1 header", "encoding ISO-8859-1\n", "J\xf6rg", "caf\xe9 cr\xe8me\n", "J\xC3\xB6rg",
       "caf\xC3\xA9 cr\xC3\xA8me\n", "caf\xC3\xA9 cr\xC3\xA8me"},
      {"UTF-8 header, bad bytes", "encoding UTF-8\n", "Test User", "x\xc3\n", "Test User", "x\xEF\xBF\xBD\n",
       "x\xEF\xBF\xBD"},
      {"an unknown encoding", "encoding x-no-such-charset\n", "Test User", "ok \xe9\n", "Test User",
       "ok \xEF\xBF\xBD\n", "ok \xEF\xBF\xBD"},
      {"an encoding name that is a path", "encoding ../../../tmp/x\n", "Test User", "p\xe9\n", "Test User",
       "p\xEF\xBF\xBD\n", "p\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GitRepo g;
    g.write("a.txt", "1\n");
    g.commit_all("ok");
    // Written as a raw object: the git program would re-encode the message as UTF-8.
    std::string object = "tree " + g.rev("HEAD^{tree}") + "\nparent " + g.rev("HEAD") + "\nauthor " + c.author +
                         " <t@e> 4000000000 +0000\ncommitter Test User <t@e> 4000000000 +0000\n" +
                         c.encoding_header + "\n" + c.message;
    // `--literally` skips the format checks on the object, and `-w` stores it and prints its id.
    auto r = testing_support::run_process({"git", "hash-object", "-t", "commit", "-w", "--literally", "--stdin"},
                                          g.root(), g.env(), object);
    ASSERT_EQ(r.status, 0) << r.err;
    // The first 40 characters are the id without the newline after it. The new commit reuses
    // HEAD's tree, so a soft reset is enough to put the branch on it.
    g.git({"reset", "-q", "--soft", r.out.substr(0, 40)});
    auto log = git_log(g.root(), 0, 1);
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ((*log)[0].message, c.want_message);
    EXPECT_EQ((*log)[0].summary, c.want_summary);
    EXPECT_EQ((*log)[0].author, c.want_author);
    auto shown = git_show(g.root(), "HEAD");
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(shown->message, c.want_message);
    EXPECT_EQ(shown->author, c.want_author);
    // The git program's own reading, where it converts: the same text.
    if (c.encoding_header == "encoding ISO-8859-1\n") {
      // `git log` ends its output with a newline of its own, after the one that closes the
      // message.
      EXPECT_EQ(g.git({"log", "-1", "--format=%B"}), c.want_message + "\n");
      EXPECT_EQ(g.git({"log", "-1", "--format=%an"}), c.want_author + "\n");
    }
  }
}
