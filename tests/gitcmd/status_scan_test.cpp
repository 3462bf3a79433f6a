// The scanning status must give exactly the library's answer: fixed scenarios for each rule
// and a seeded random walk of work-tree and index changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "gitcmd/diff.h"
#include "gitcmd/repo.h"
#include "gitcmd/status.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;
namespace fs = std::filesystem;

namespace {

// Success becomes its JSON text and failure becomes "error: ..." text, so one string comparison
// covers both outcomes, and a failure on one side only shows up as a mismatch.
template <class T>
std::string dump(const base::Result<T>& s) {
  return s ? s->to_json().dump() : "error: " + s.error();
}

// Compares the scanning status list and diff summary (forced on, whatever the index size)
// with the library's answers; returns whether the scan answered at all.
bool scan_matches_library(const GitRepo& g, const std::string& where) {
  auto repo = open_repo_required(g.root());
  EXPECT_TRUE(repo.ok());
  // The result has two layers: an empty optional means the scan declined to answer, while a filled
  // one holds a status or an error. Only a filled one is compared below.
  auto scanned = scan_status(repo->get(), 0);
  auto library = library_status(g.root());
  EXPECT_TRUE(library.ok()) << library.error();
  if (scanned) EXPECT_EQ(dump(*scanned), dump(library)) << where << "\n" << g.porcelain();
  // Runs even when the scan declined, so the public entry point has to agree with the library in
  // those states too.
  EXPECT_EQ(dump(git_status(g.root())), dump(library)) << where;

  auto summary = scan_diff_summary(repo->get(), 0);
  auto library_summary = library_diff_summary(g.root());
  // Both scans must decline in the same states; one answering without the other is a failure.
  EXPECT_EQ(summary.has_value(), scanned.has_value()) << where;
  if (summary) EXPECT_EQ(dump(*summary), dump(library_summary)) << where << "\n" << g.porcelain();
  return scanned.has_value();
}

}  // namespace

TEST(StatusScan, MixedChangesMatchTheLibrary) {
  GitRepo g;
  g.write("Upper.txt", "u\n");
  g.write("a.txt", "a\n");
  g.write("gone.txt", "g\n");
  g.write("removed.txt", "r\n");
  g.write("typed.txt", "t\n");
  g.write("dir/sub/deep.txt", "d\n");
  g.write("exec.sh", "#!/bin/sh\n");
  // The length is passed because the text holds a NUL byte, where construction from a plain
  // literal would stop after "a".
  g.write("bin.dat", std::string("a\0b\nc\n", 6));
  g.write("no-eol.txt", "one\ntwo");
  g.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
  g.write("link", "");
  // create_symlink fails on a path that exists, so the placeholder file goes first.
  fs::remove(g.root() + "/link");
  fs::create_symlink("a.txt", g.root() + "/link");
  g.commit_all("base");
  EXPECT_TRUE(scan_matches_library(g, "clean"));

  g.write("a.txt", "a2\n");
  g.git({"add", "a.txt"});
  // Three versions now exist: "a" in HEAD, "a2" in the index and "a3" on disk, so the path has
  // both a staged and an unstaged change.
  g.write("a.txt", "a3\n");
  g.write("both-new.txt", "n\n");
  g.git({"add", "both-new.txt"});
  // Leaves a path that is only in the index: added against HEAD, deleted against the work tree.
  fs::remove(g.root() + "/both-new.txt");
  fs::remove(g.root() + "/gone.txt");
  g.git({"rm", "-q", "removed.txt"});
  // The same path is now a staged deletion and an untracked file at once.
  g.write("removed.txt", "back as untracked\n");
  fs::remove(g.root() + "/typed.txt");
  fs::create_symlink("a.txt", g.root() + "/typed.txt");
  fs::permissions(g.root() + "/exec.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::remove(g.root() + "/link");
  fs::create_symlink("Upper.txt", g.root() + "/link");
  g.write("untracked/one.txt", "1");
  g.write("untracked/deep/two.txt", "2");
  // Git tracks files, not folders, so these empty ones must add nothing to the list.
  fs::create_directories(g.root() + "/empty/inner");
  g.write("dir/sub/new.txt", "x");
  g.write("Upper.txt", "U\n");  // same size, different content
  g.write("bin.dat", std::string("a\0b\nd\ne\n", 8));
  g.write("no-eol.txt", "one\n2\nthree");
  g.write("crlf.txt", "one\r\n2\r\nthree\r\nfour");
  EXPECT_TRUE(scan_matches_library(g, "changed"));
  g.git({"add", "-A"});
  EXPECT_TRUE(scan_matches_library(g, "all staged (cached trees invalidated)"));
  // Version 4 shortens each path against the one before it, so the same entries are now stored in
  // a different layout.
  g.git({"update-index", "--index-version", "4"});
  g.write("dir/sub/deep.txt", "changed\n");
  EXPECT_TRUE(scan_matches_library(g, "index version 4"));
}

TEST(StatusScan, LineCountsOfPlainChangesMatchTheLibrary) {
  // Only added, deleted and modified files and no attributes: counted from the raw bytes.
  GitRepo g;
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
  g.write("bin.dat", std::string("a\0b\nc\n", 6));
  g.write("no-eol.txt", "one\ntwo");
  g.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
  g.write("emptied.txt", "x\ny\n");
  g.write("empty.txt", "");
  g.write("deleted.txt", "d\ne\n");
  g.write("exec.sh", "#!/bin/sh\n");
  g.write("big.txt", big);
  g.write("link", "");
  fs::remove(g.root() + "/link");
  fs::create_symlink("no-eol.txt", g.root() + "/link");
  g.commit_all("base");
  g.write("bin.dat", std::string("a\0b\nd\ne\n", 8));
  // Neither version ends in a newline. "one" stays, "two" gives way to "2" and "three": two lines
  // added, one deleted.
  g.write("no-eol.txt", "one\n2\nthree");
  g.write("crlf.txt", "one\r\n2\r\nthree\r\nfour");
  g.write("emptied.txt", "");
  g.write("empty.txt", "now\nfilled\n");
  fs::remove(g.root() + "/deleted.txt");
  fs::permissions(g.root() + "/exec.sh", fs::perms::owner_exec, fs::perm_options::add);
  g.write("big.txt", big.substr(0, 9000) + "inserted\n" + big.substr(9000, 10000) + big.substr(20000));
  fs::remove(g.root() + "/link");
  // Git stores a link as its target path without a newline, so this is a one-line change of
  // content.
  fs::create_symlink("crlf.txt", g.root() + "/link");
  EXPECT_TRUE(scan_matches_library(g, "plain changes"));
}

TEST(StatusScan, IgnoreRulesMatchTheLibrary) {
  GitRepo g;
  g.write(".gitignore", "*.log\n!keep.log\nbuild/\n/top-only\nnested/**/skip\n");
  g.write("build/tracked.txt", "t\n");
  // Needs -f because build/ is ignored. Once tracked, the file is no longer subject to the ignore
  // rules, unlike build/untracked.txt beside it.
  g.git({"add", "-f", "build/tracked.txt"});
  g.commit_all("base");
  g.write("build/untracked.txt", "u\n");
  g.write("a.log", "x");
  g.write("keep.log", "x");
  g.write("sub/b.log", "x");
  g.write("sub/keep.log", "x");
  g.write("top-only", "x");
  // The leading slash ties /top-only to the root, so this one is still untracked while the root
  // file is ignored.
  g.write("sub/top-only", "x");
  g.write("nested/a/skip/file.txt", "x");
  g.write("nested/a/other.txt", "x");
  g.write("only-ignored/x.log", "x");
  // Applies to sub/ and below only: sub/t.tmp is ignored, t.tmp in the root is not.
  g.write("sub/.gitignore", "*.tmp\n");
  g.write("sub/t.tmp", "x");
  g.write("t.tmp", "x");
  EXPECT_TRUE(scan_matches_library(g, "ignore rules"));
}

TEST(StatusScan, RacyAndTouchedFilesAreHashed) {
  GitRepo g;
  g.write("a.txt", "abc\n");
  g.write("b.txt", "abc\n");
  g.write("c.txt", "abc\n");
  g.commit_all("base");
  // Same size within the same second as the index: only the content tells.
  g.write("a.txt", "xyz\n");
  // New times, same content.
  fs::last_write_time(g.root() + "/b.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_TRUE(scan_matches_library(g, "racy"));
  g.write(".gitattributes", "*.txt text eol=crlf\n");
  // Four bytes, as many as the committed "abc\n", but the attribute turns CRLF into LF before
  // hashing, so the content to compare is "ab\n".
  g.write("c.txt", "ab\r\n");
  EXPECT_TRUE(scan_matches_library(g, "filters"));
}

TEST(StatusScan, ConflictsAndEmptyRepository) {
  GitRepo g;
  g.write("staged.txt", "s\n");
  g.write("work.txt", "w\n");
  g.git({"add", "staged.txt"});
  // There is no commit yet, so the index has no HEAD tree to be compared with.
  EXPECT_TRUE(scan_matches_library(g, "empty repository"));
  g.commit_all("base");
  g.git({"checkout", "-q", "-b", "other"});
  g.write("staged.txt", "theirs\n");
  g.write("deleted-there.txt", "x\n");
  g.commit_all("theirs");
  g.git({"checkout", "-q", "main"});
  g.write("staged.txt", "ours\n");
  g.commit_all("ours");
  // Both branches changed staged.txt, so the merge must stop and leave several index stages for
  // that path. deleted-there.txt exists only on the other branch and merges without conflict.
  EXPECT_NE(g.try_git({"merge", "-q", "other"}).status, 0);
  g.write("work.txt", "w2\n");
  EXPECT_TRUE(scan_matches_library(g, "conflict"));
}

// A false result here means the scan declined. The helper still checks that git_status gives the
// library's answer in each state.
TEST(StatusScan, StepsAsideWhereItMustAndStillAgrees) {
  GitRepo g;
  g.write("a.txt", "a\n");
  g.write("dir/f.txt", "f\n");
  g.commit_all("base");
  // A nested repository inside an untracked folder.
  fs::create_directories(g.root() + "/nested");
  g.sh("git init -q nested");
  EXPECT_FALSE(scan_matches_library(g, "nested repository"));
  fs::remove_all(g.root() + "/nested");
  // A tracked folder replaced by a link to it.
  fs::rename(g.root() + "/dir", g.root() + "/real");
  fs::create_directory_symlink("real", g.root() + "/dir");
  EXPECT_FALSE(scan_matches_library(g, "linked folder"));
  // Removes the link, not its target. What remains is a deleted dir/f.txt and an untracked real/,
  // so the next refusal comes from the new change.
  fs::remove(g.root() + "/dir");
  // A tracked file replaced by a folder.
  fs::remove(g.root() + "/a.txt");
  g.write("a.txt/inner.txt", "i\n");
  EXPECT_FALSE(scan_matches_library(g, "folder for a file"));
  fs::remove_all(g.root() + "/a.txt");
  g.git({"config", "core.ignorecase", "true"});
  EXPECT_FALSE(scan_matches_library(g, "ignorecase"));
}

TEST(StatusScan, SeededRandomChangesMatchTheLibrary) {
  GitRepo g;
  // The standard fixes this generator's output for a given seed, and plain remainders are used
  // instead of distributions, whose results vary between libraries. A failing round therefore
  // comes back on every run.
  std::mt19937 rng(20261217);
  const std::vector<std::string> names = {"a.txt", "b.txt", "d1/c.txt", "d1/d.txt", "d1/e/f.txt",
                                          "d2/g.txt", "h.log", "d3/i.txt", "j", "d1/k.log"};
  g.write(".gitignore", "*.log\n");
  for (const auto& n : names) g.write(n, "start " + n + "\n");
  g.commit_all("base");
  auto pick = [&] { return names[rng() % names.size()]; };
  for (int round = 0; round < 25; ++round) {
    // Changes pile up: nothing is reset between rounds, so later rounds start from mixed staged,
    // unstaged and untracked states.
    for (int op = 0; op < 4; ++op) {
      std::string n = pick();
      switch (rng() % 9) {
        case 0: g.write(n, "size changed " + std::to_string(rng()) + "\n"); break;
        case 1:
          // Keeps the byte count and replaces the content with one repeated letter, so the size
          // cannot reveal the change.
          if (g.exists(n)) g.write(n, std::string(g.read(n).size(), static_cast<char>('a' + rng() % 26)));
          break;
        case 2: fs::remove(g.root() + "/" + n); break;
        // The literal prefix switches off wildcards, and -A also stages a deletion. The command
        // may fail, for instance on an ignored .log name or a path that is gone everywhere, which
        // is acceptable here.
        case 3: g.try_git({"add", "-A", "--", ":(literal)" + n}); break;
        // Drops the index entry but keeps the file on disk, which can make a path both deleted and
        // untracked.
        case 4: g.try_git({"rm", "-q", "--cached", "--", ":(literal)" + n}); break;
        case 5:
          if (g.exists(n)) fs::permissions(g.root() + "/" + n, fs::perms::owner_exec, fs::perm_options::replace);
          break;
        // No operation in the loop stages these paths, so they stay untracked to the end.
        case 6: g.write("new" + std::to_string(rng() % 3) + "/" + n, "untracked\n"); break;
        case 7: g.try_git({"commit", "-q", "-m", "round"}); break;
        case 8:
          if (g.exists(n)) fs::permissions(g.root() + "/" + n, fs::perms::owner_read | fs::perms::owner_write,
                                           fs::perm_options::replace);
          break;
      }
    }
    EXPECT_TRUE(scan_matches_library(g, "round " + std::to_string(round)));
  }
}
