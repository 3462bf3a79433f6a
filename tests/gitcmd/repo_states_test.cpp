// Repository states people really have (sparse checkouts, intent-to-add entries, a split
// index, filter drivers, nested repositories and submodules), each made with the git program
// and compared with what the git program itself shows on the same repository.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "gitcmd/filter_drivers.h"
#include "gitcmd/commit.h"
#include "gitcmd/diff.h"
#include "gitcmd/line_staging.h"
#include "gitcmd/stage.h"
#include "gitcmd/status.h"
#include "support/git_fixture.h"

using testing_support::GitRepo;
using testing_support::ProcessResult;
namespace fs = std::filesystem;

namespace {

// One line per changed path, "{staged}{unstaged} path" with "." for no letter, from
// `git status --porcelain -z -uall --no-renames`: the letters the commands are to show.
std::string git_letters(const GitRepo& g) {
  std::string out, line;
  std::istringstream in(g.git({"status", "--porcelain", "-z", "-uall", "--no-renames"}));
  while (std::getline(in, line, '\0')) {
    char x = line[0], y = line[1];
    std::string path = line.substr(3);
    auto letter = [](char c) { return (c == 'A' || c == 'M' || c == 'D') ? c : '.'; };
    if (line.rfind("??", 0) == 0) out += ".A " + path + "\n";
    else if (x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D')) out += "CC " + path + "\n";
    else out += std::string(1, letter(x)) + letter(y) + " " + path + "\n";
  }
  return out;
}

std::string our_letters(const gitcmd::GitStatus& s) {
  std::string out;
  for (const auto& f : s.files)
    out += std::string(f.staged ? *f.staged : ".") + (f.unstaged ? *f.unstaged : ".") + " " + f.path + "\n";
  return out;
}

std::string status_letters(const GitRepo& g) {
  auto s = gitcmd::git_status(g.root());
  EXPECT_TRUE(s.ok()) << s.error();
  return s.ok() ? our_letters(*s) : "";
}

// `{path} {status} +{additions} -{deletions}` per entry.
std::string summary_lines(const std::vector<gitcmd::GitDiffEntry>& entries) {
  std::string out;
  for (const auto& e : entries)
    out += e.path + " " + e.status + " +" + std::to_string(e.additions) + " -" + std::to_string(e.deletions) + "\n";
  return out;
}

// The same from `git diff --numstat` and `git diff --name-status`.
std::string git_summary(const GitRepo& g, bool staged) {
  std::vector<std::string> base = {"diff", "--no-renames"};
  if (staged) base.push_back("--cached");
  auto with = [&](const char* opt) {
    auto a = base;
    a.push_back(opt);
    return g.git(a);
  };
  std::istringstream nums(with("--numstat")), names(with("--name-status"));
  std::string out, n, s;
  while (std::getline(nums, n) && std::getline(names, s)) {
    std::istringstream ns(n);
    std::string add, del, path;
    ns >> add >> del >> path;
    out += path + " " + s.substr(0, 1) + " +" + add + " -" + del + "\n";
  }
  return out;
}

}  // namespace

TEST(RepoStates, SparseCheckoutIsClean) {
  GitRepo g;
  g.write("a/x.txt", "x\n");
  g.write("b/y.txt", "y\n");
  g.write("top.txt", "t\n");
  g.commit_all("base");
  g.git({"sparse-checkout", "set", "a"});
  ASSERT_FALSE(g.exists("b/y.txt"));
  g.write("a/x.txt", "x changed\n");
  EXPECT_EQ(status_letters(g), git_letters(g));
  EXPECT_EQ(status_letters(g), ".M a/x.txt\n");
  auto summary = gitcmd::git_diff_summary(g.root());
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary_lines(summary->unstaged), git_summary(g, false));
  auto patch = gitcmd::git_unstaged_diff(g.root());
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(patch->find("b/y.txt"), std::string::npos);
  // Staging the absent file would stage its deletion; the git program refuses as well.
  EXPECT_FALSE(gitcmd::git_stage(g.root(), "b/y.txt").ok());
  EXPECT_NE(g.try_git({"add", "b/y.txt"}).status, 0);
  EXPECT_EQ(g.git({"ls-files", "-s", "b/y.txt"}).empty(), false);
}

// Outside a sparse checkout's patterns, in both of its modes: an ignore file only the index
// holds still applies (ignoring and re-including untracked files), a file that comes back
// changed is listed and diffed, one that comes back unchanged is not, and staging a path outside
// the patterns is refused as `git add` refuses it. Ours is asked first each time: the git
// program's status may rewrite the index without the marks of present files.
TEST(RepoStates, SparseCheckoutOutsideThePatternsMatchesGit) {
  for (bool cone : {false, true}) {
    SCOPED_TRACE(cone ? "cone" : "no-cone");
    GitRepo g;
    g.write("top/a.txt", "a\n");
    g.write("root.txt", "r\n");
    g.write(".gitignore", "*.tmp\n");
    g.write("sub/b.txt", "b\n");
    g.write("sub/.gitignore", "*.log\n!keep.tmp\n");
    g.write("deep/in/c.txt", "c\n");
    g.commit_all("base");
    if (cone)
      g.git({"sparse-checkout", "set", "--cone", "top"});
    else
      g.git({"sparse-checkout", "set", "--no-cone", "/top/", "/root.txt", "/.gitignore"});
    ASSERT_FALSE(g.exists("sub/.gitignore"));
    g.write("sub/x.log", "ignored by the index's copy\n");
    g.write("sub/keep.tmp", "re-included by it\n");
    g.write("sub/other.tmp", "ignored by the root's\n");
    g.write("sub/new.txt", "untracked outside\n");
    g.write("top/n.txt", "untracked inside\n");
    g.write("sub/b.txt", "b back, changed\n");
    g.write("deep/in/c.txt", "c\n");  // back unchanged
    const std::string ours = status_letters(g);
    EXPECT_EQ(ours, ".M sub/b.txt\n.A sub/keep.tmp\n.A sub/new.txt\n.A top/n.txt\n");
    auto summary = gitcmd::git_diff_summary(g.root());
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary_lines(summary->unstaged), "sub/b.txt M +1 -1\n");
    auto patch = gitcmd::git_unstaged_diff(g.root());
    ASSERT_TRUE(patch.ok()) << patch.error();
    EXPECT_NE(patch->find("+b back, changed"), std::string::npos);
    std::string untracked;
    for (const auto& line : {"sub/keep.tmp", "sub/new.txt", "top/n.txt"}) untracked += std::string(line) + "\n";
    EXPECT_EQ(g.git({"ls-files", "-o", "--exclude-standard"}), untracked);
    EXPECT_EQ(g.try_git({"check-ignore", "sub/x.log"}).status, 0);
    EXPECT_EQ(ours, git_letters(g));
    EXPECT_EQ(summary_lines(summary->unstaged), git_summary(g, false));

    // Staging outside the patterns: refused with the git program's reason, nothing written.
    for (const char* path : {"sub/new.txt", "sub/b.txt", "deep/in/c.txt"}) {
      auto staged = gitcmd::git_stage(g.root(), path);
      ASSERT_FALSE(staged.ok()) << path;
      EXPECT_EQ(staged.error(), "'" + std::string(path) +
                                    "' is outside the sparse-checkout definition and is not updated in the index — "
                                    "`git add --sparse` stages it anyway, or widen the sparse-checkout patterns");
      EXPECT_NE(g.try_git({"add", path}).status, 0) << path;
    }
    auto batch = gitcmd::git_stage_paths(g.root(), {"sub/new.txt", "top/n.txt"});
    ASSERT_TRUE(batch.ok()) << batch.error();
    ASSERT_EQ(batch->size(), 1u);
    EXPECT_EQ((*batch)[0].path, "sub/new.txt");
    EXPECT_EQ(g.git({"ls-files", "-s", "sub/new.txt"}), "");
    EXPECT_NE(g.git({"ls-files", "-s", "top/n.txt"}), "");
    // The git program reads the same patterns: `git add` of the one inside works too.
    EXPECT_EQ(g.try_git({"add", "root.txt"}).status, 0);
  }
}

// Without ignore files only the index holds, the library answers, and a file back in the work
// tree is compared as the git program compares it: listed and diffed when changed, not when
// unchanged, and hidden again when the repository says to expect such files.
TEST(RepoStates, SparseFilesBackInTheWorkTree) {
  for (bool expect_outside : {false, true}) {
    SCOPED_TRACE(expect_outside ? "expected outside" : "plain");
    GitRepo g;
    g.write("top/a.txt", "a\n");
    g.write("sub/b.txt", "b\n");
    g.write("sub/c.txt", "c\n");
    g.write("sub/d.txt", "d\n");
    g.commit_all("base");
    g.git({"sparse-checkout", "set", "--no-cone", "/top/"});
    if (expect_outside) g.git({"config", "sparse.expectFilesOutsideOfPatterns", "true"});
    g.write("sub/b.txt", "b changed\n");
    g.write("sub/c.txt", "c\n");
    g.write("top/a.txt", "a changed\n");
    const std::string ours = status_letters(g);
    auto summary = gitcmd::git_diff_summary(g.root());
    ASSERT_TRUE(summary.ok()) << summary.error();
    auto file = gitcmd::git_diff_file(g.root(), "sub/b.txt", false);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(ours, expect_outside ? ".M top/a.txt\n" : ".M sub/b.txt\n.M top/a.txt\n");
    EXPECT_EQ(summary_lines(summary->unstaged), expect_outside ? "top/a.txt M +1 -1\n" : "sub/b.txt M +1 -1\ntop/a.txt M +1 -1\n");
    EXPECT_EQ(file->modified, "b changed\n");
    EXPECT_EQ(ours, git_letters(g));
    EXPECT_EQ(summary_lines(summary->unstaged), git_summary(g, false));
  }
}

// The pattern file is untrusted: a named pipe there is not waited on, and an oversized one is
// not read (every path then counts as inside, as before any patterns were known).
TEST(RepoStates, SparsePatternFileThatCannotBeReadBlocksNothing) {
  GitRepo g;
  g.write("top/a.txt", "a\n");
  g.write("sub/b.txt", "b\n");
  g.commit_all("base");
  g.git({"sparse-checkout", "set", "--no-cone", "/top/"});
  const std::string file = g.root() + "/.git/info/sparse-checkout";
  g.write("sub/new.txt", "n\n");
  ASSERT_FALSE(gitcmd::git_stage(g.root(), "sub/new.txt").ok());
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_TRUE(gitcmd::git_stage(g.root(), "sub/new.txt").ok());
  fs::remove(file);
  g.sh("git reset -q sub/new.txt");
  g.write(".git/info/sparse-checkout", "/top/\n" + std::string(2 << 20, '#') + "\n");
  EXPECT_TRUE(gitcmd::git_stage(g.root(), "sub/new.txt").ok());
}

TEST(RepoStates, IntentToAddIsNotStaged) {
  GitRepo g;
  g.write("a.txt", "a\n");
  g.commit_all("base");
  g.write("n.txt", "new\nfile\n");
  g.write("gone.txt", "soon gone\n");
  g.git({"add", "-N", "n.txt", "gone.txt"});
  fs::remove(g.root() + "/gone.txt");
  EXPECT_EQ(status_letters(g), git_letters(g));
  EXPECT_EQ(status_letters(g), ".D gone.txt\n.A n.txt\n");
  auto summary = gitcmd::git_diff_summary(g.root());
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary_lines(summary->staged), git_summary(g, true));
  EXPECT_EQ(summary_lines(summary->unstaged), git_summary(g, false));
  auto staged = gitcmd::git_staged_diff(g.root());
  ASSERT_TRUE(staged.ok());
  EXPECT_EQ(*staged, "");
  // Nothing is staged, so there is nothing to commit, as with the git program.
  EXPECT_EQ(gitcmd::git_commit(g.root(), "x").error(), "nothing staged to commit");
  // With a real change staged, the commit leaves the intent-to-add files out.
  g.write("a.txt", "a2\n");
  g.git({"add", "a.txt"});
  ASSERT_TRUE(gitcmd::git_commit(g.root(), "x").ok());
  EXPECT_EQ(g.git({"ls-tree", "--name-only", "HEAD"}), "a.txt\n");
  EXPECT_EQ(status_letters(g), git_letters(g));
}

TEST(RepoStates, SplitIndexIsReadable) {
  GitRepo g;
  g.write("a.txt", "a\n");
  g.write("b.txt", "b\n");
  g.write("gone.txt", "g\n");
  g.commit_all("base");
  g.git({"update-index", "--split-index"});
  g.write("a.txt", "a2\n");
  g.git({"add", "a.txt"});
  g.write("b.txt", "b2\n");
  g.write("new file.txt", "n\n");
  fs::remove(g.root() + "/gone.txt");
  EXPECT_EQ(status_letters(g), git_letters(g));
  EXPECT_EQ(status_letters(g), "M. a.txt\n.M b.txt\n.D gone.txt\n.A new file.txt\n");
  // Changing it is refused with a way out, and changes nothing.
  std::string before = g.git({"ls-files", "-s"});
  EXPECT_EQ(gitcmd::git_stage(g.root(), "b.txt").error(), gitcmd::kSplitIndexText);
  EXPECT_EQ(g.git({"ls-files", "-s"}), before);
}

namespace {

// The lines of a texts pair that the git program's diff shows as removed and added.
std::string diff_lines(const std::string& patch) {
  std::string out, line;
  std::istringstream in(patch);
  while (std::getline(in, line))
    if ((line[0] == '-' || line[0] == '+') && line.rfind("---", 0) != 0 && line.rfind("+++", 0) != 0)
      out += line + "\n";
  return out;
}

std::string texts_as_lines(const gitcmd::GitDiffFile& f) {
  return "-" + f.original + "+" + f.modified;
}

void make_inner(const GitRepo& g) {
  g.sh("git init -q inner && cd inner && git config user.name T && git config user.email t@e && "
       "echo one > f && git add f && git commit -qm one");
}

}  // namespace

// A nested repository is listed as the git program lists it and staged as `git add inner/`
// stages it: one commit entry.
TEST(RepoStates, NestedRepositoryIsStagedAsACommitEntry) {
  GitRepo g;
  g.write("a.txt", "a\n");
  g.commit_all("base");
  make_inner(g);
  EXPECT_EQ(status_letters(g), git_letters(g));
  EXPECT_EQ(status_letters(g), ".A inner/\n");
  auto staged = gitcmd::git_stage(g.root(), "inner/");
  ASSERT_TRUE(staged.ok()) << staged.error();
  std::string ours = g.git({"ls-files", "-s"});
  EXPECT_EQ(ours.substr(ours.find('\n') + 1, 7), "160000 ");
  g.git({"rm", "-q", "-f", "--cached", "inner"});
  g.git({"add", "inner/"});
  EXPECT_EQ(g.git({"ls-files", "-s"}), ours);
}

// A submodule moved to another commit (and edited): the texts are the git program's lines.
TEST(RepoStates, SubmoduleDiffShowsTheSubprojectCommits) {
  GitRepo g;
  g.write("a.txt", "a\n");
  make_inner(g);
  g.commit_all("with submodule");
  g.sh("cd inner && echo two > g && git add g && git commit -qm two && echo edit >> f");
  auto unstaged = gitcmd::git_diff_file(g.root(), "inner", false);
  ASSERT_TRUE(unstaged.ok()) << unstaged.error();
  EXPECT_EQ(unstaged->status, "M");
  EXPECT_FALSE(unstaged->is_binary);
  EXPECT_EQ(texts_as_lines(*unstaged), diff_lines(g.git({"diff", "--", "inner"})));
  g.git({"add", "inner"});
  auto staged = gitcmd::git_diff_file(g.root(), "inner", true);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(texts_as_lines(*staged), diff_lines(g.git({"diff", "--cached", "--", "inner"})));
}

namespace {

// An upper-casing driver (stored upper case, worked on in lower case) and a pointer driver in
// the manner of Git LFS (the content kept aside in the git folder, a three-line pointer
// stored), both as shell scripts next to the work tree.
void add_filter_drivers(const GitRepo& g) {
  g.temp().write("drivers/lfs-clean.sh",
                 "mkdir -p .git/fake-lfs\n"
                 "t=.git/fake-lfs/incoming.$$\n"
                 "cat > \"$t\"\n"
                 "h=$(sha256sum < \"$t\" | cut -d' ' -f1)\n"
                 "mv \"$t\" .git/fake-lfs/$h\n"
                 "printf 'version fake-lfs\\noid sha256:%s\\nsize %s\\n' $h $(wc -c < .git/fake-lfs/$h)\n");
  g.temp().write("drivers/lfs-smudge.sh", "h=$(sed -n 's/^oid sha256://p')\ncat .git/fake-lfs/$h\n");
  const std::string dir = g.temp().str() + "/drivers/";
  g.git({"config", "filter.upper.clean", "tr a-z A-Z"});
  g.git({"config", "filter.upper.smudge", "tr A-Z a-z"});
  g.git({"config", "filter.fakelfs.clean", "sh " + dir + "lfs-clean.sh %f"});
  g.git({"config", "filter.fakelfs.smudge", "sh " + dir + "lfs-smudge.sh %f"});
  g.git({"config", "filter.fakelfs.required", "true"});
  g.write(".gitattributes", "*.up filter=upper\n*.bin filter=fakelfs\n");
}

// The id the git program stores for the work file at `path` (its filters applied).
std::string git_blob_id(const GitRepo& g, const std::string& path) {
  std::string id = g.git({"hash-object", "--path=" + path, path});
  return id.substr(0, 40);
}

std::string index_id(const GitRepo& g, const std::string& path) {
  std::string line = g.git({"ls-files", "-s", "--", path});
  return line.size() > 47 ? line.substr(7, 40) : "";
}

void touch_later(const GitRepo& g, const std::string& path) {
  auto p = fs::path(g.root()) / path;
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
}

}  // namespace

TEST(RepoStates, FilterDriversAreHonoured) {
  GitRepo g;
  add_filter_drivers(g);
  g.write("a.up", "hello\nworld\n");
  g.write("big.bin", std::string("BIN\0ARY", 7) + std::string(1000, 'x'));
  g.commit_all("base");
  ASSERT_EQ(g.git({"cat-file", "blob", "HEAD:a.up"}), "HELLO\nWORLD\n");
  ASSERT_EQ(g.git({"cat-file", "blob", "HEAD:big.bin"}).rfind("version fake-lfs\n", 0), 0u);

  // Merely touched: no change, for the git program and for git_status.
  touch_later(g, "a.up");
  touch_later(g, "big.bin");
  EXPECT_EQ(status_letters(g), git_letters(g));
  EXPECT_EQ(status_letters(g), "");

  // Changed and staged: the index gets the cleaned blob `git add` would store.
  g.write("a.up", "hello\nthere\nworld\n");
  g.write("big.bin", std::string("BIN\0ARY", 7) + std::string(2000, 'y'));
  EXPECT_EQ(status_letters(g), git_letters(g));
  auto texts = gitcmd::git_diff_file(g.root(), "a.up", false);
  ASSERT_TRUE(texts.ok()) << texts.error();
  EXPECT_EQ(texts_as_lines(*texts), "-HELLO\nWORLD\n+HELLO\nTHERE\nWORLD\n");
  auto summary = gitcmd::git_diff_summary(g.root());
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary_lines(summary->unstaged), git_summary(g, false));
  for (const char* path : {"a.up", "big.bin"}) {
    SCOPED_TRACE(path);
    auto staged = gitcmd::git_stage(g.root(), path);
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_EQ(index_id(g, path), git_blob_id(g, path));
  }
  EXPECT_EQ(status_letters(g), git_letters(g));
  EXPECT_EQ(summary_lines(gitcmd::git_diff_summary(g.root())->staged), git_summary(g, true));

  // Discarding writes the smudged HEAD version, as `git checkout HEAD -- path` does.
  ASSERT_TRUE(gitcmd::git_discard_file(g.root(), "a.up").ok());
  ASSERT_TRUE(gitcmd::git_discard_file(g.root(), "big.bin").ok());
  EXPECT_EQ(g.read("a.up"), "hello\nworld\n");
  EXPECT_EQ(g.read("big.bin"), std::string("BIN\0ARY", 7) + std::string(1000, 'x'));
  EXPECT_EQ(status_letters(g), "");
  EXPECT_EQ(git_letters(g), "");
}

// A driver that is configured as required but cannot run: refused with the git program's words.
TEST(RepoStates, RequiredDriverThatCannotRunIsRefused) {
  GitRepo g;
  g.write("a.dat", "data\n");
  g.commit_all("base");
  g.write(".gitattributes", "*.dat filter=gone\n");
  g.git({"config", "filter.gone.clean", "no-such-driver-program clean %f"});
  g.git({"config", "filter.gone.required", "true"});
  g.write("a.dat", "data 2\n");
  ProcessResult by_git = g.try_git({"add", "a.dat"});
  EXPECT_NE(by_git.status, 0);
  EXPECT_NE(by_git.err.find("a.dat: clean filter 'gone' failed"), std::string::npos) << by_git.err;
  std::string before = g.git({"ls-files", "-s"});
  auto s = gitcmd::git_stage(g.root(), "a.dat");
  EXPECT_EQ(s.error(), "a.dat: clean filter 'gone' failed; class=Filter (24)");
  EXPECT_EQ(g.git({"ls-files", "-s"}), before);
}

// A driver that hangs is ended after the quiet limit and counts as failed: the command answers.
TEST(RepoStates, HungDriverIsEndedAndRefused) {
  GitRepo g;
  g.write("a.dat", "data\n");
  g.commit_all("base");
  g.write(".gitattributes", "*.dat filter=stuck\n");
  g.git({"config", "filter.stuck.clean", "sleep 600"});
  g.git({"config", "filter.stuck.required", "true"});
  g.write("a.dat", "data 2\n");
  gitcmd::set_filter_driver_quiet_limit_for_tests(300);
  std::string before = g.git({"ls-files", "-s"});
  auto s = gitcmd::git_stage(g.root(), "a.dat");
  gitcmd::set_filter_driver_quiet_limit_for_tests(60000);
  EXPECT_EQ(s.error(), "a.dat: clean filter 'stuck' failed; class=Filter (24)");
  EXPECT_EQ(g.git({"ls-files", "-s"}), before);
}

// Line ranges of a filtered file are those of its cleaned form, which the diff view shows.
TEST(RepoStates, LineRangesOfAFilteredFile) {
  GitRepo g;
  add_filter_drivers(g);
  g.write("a.up", "hello\nworld\n");
  g.commit_all("base");
  g.write("a.up", "hello\nthere\nworld\n");
  auto texts = gitcmd::git_diff_file(g.root(), "a.up", false);
  ASSERT_TRUE(texts.ok()) << texts.error();
  auto staged = gitcmd::git_stage_lines(g.root(), "a.up", {2, 1, 2, 2}, texts->original, texts->modified);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(index_id(g, "a.up"), git_blob_id(g, "a.up"));

  g.git({"reset", "-q"});
  texts = gitcmd::git_diff_file(g.root(), "a.up", false);
  ASSERT_TRUE(texts.ok()) << texts.error();
  gitcmd::DiscardRequest req{2, 2, 2, 1};
  auto discarded = gitcmd::git_discard_lines(g.root(), "a.up", req, texts->modified, texts->original);
  ASSERT_TRUE(discarded.ok()) << discarded.error();
  EXPECT_EQ(g.read("a.up"), "hello\nworld\n");
  EXPECT_EQ(git_letters(g), "");
}

// Resolving a conflict of a filtered file writes the chosen side in its work form, as
// `git checkout --theirs` does, and stages the cleaned blob.
TEST(RepoStates, ResolvingAFilteredConflictWritesTheWorkForm) {
  GitRepo g;
  add_filter_drivers(g);
  g.conflict("a.up");
  auto r = testing_support::invoke("git_resolve_side", {{"root", g.root()}, {"path", "a.up"}, {"side", "theirs"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(g.read("a.up"), "theirs\n");
  EXPECT_EQ(g.git({"cat-file", "blob", ":a.up"}), "THEIRS\n");
  EXPECT_EQ(git_letters(g), "M. a.up\n");
}
