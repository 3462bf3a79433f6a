// Git commands on hostile work trees: links to a folder outside the work tree, paths into the
// repository's own folder, paths through a tracked link, named pipes, NUL bytes and a work tree
// configured elsewhere. The git program on the same repository is the oracle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <unistd.h>

#include "gitcmd/commit.h"
#include "gitcmd/stage.h"
#include "gitcmd/status.h"
#include "support/git_fixture.h"

using nlohmann::json;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;
using testing_support::ProcessResult;
namespace fs = std::filesystem;

namespace {

bool is_link(const std::string& p) { return fs::is_symlink(fs::symlink_status(p)); }

// A repository with dir/file.txt and f.txt committed on main, branch "other" adding
// dir/new.txt, and a folder "outside" next to the work tree holding decoys of those names.
struct LinkedRepo {
  GitRepo g;
  std::string outside;
  LinkedRepo() {
    g.write("dir/file.txt", "tracked\n");
    g.write("f.txt", "tracked f\n");
    g.commit_all("base");
    g.git({"checkout", "-q", "-b", "other"});
    g.write("dir/new.txt", "from other\n");
    g.commit_all("other");
    g.git({"checkout", "-q", "main"});
    g.temp().write("outside/file.txt", "outside\n");
    g.temp().write("outside/f.txt", "outside f\n");
    outside = g.temp().str() + "/outside";
  }
  void link_dir() const {
    fs::remove_all(g.root() + "/dir");
    fs::create_symlink(outside, g.root() + "/dir");
  }
  void link_file() const {
    fs::remove(g.root() + "/f.txt");
    fs::create_symlink(outside + "/f.txt", g.root() + "/f.txt");
  }
  // The outside folder holds exactly its two decoys, unchanged.
  void expect_outside_untouched() const {
    EXPECT_EQ(g.temp().read("outside/file.txt"), "outside\n");
    EXPECT_EQ(g.temp().read("outside/f.txt"), "outside f\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
  }
};

}  // namespace

// Forced writes replace the link by a real folder or file, as `git checkout -- path` and
// `git reset --hard` do; the branch switch is refused as the git program refuses it.
TEST(GitLinks, CheckoutAndResetNeverWriteThroughALink) {
  struct Case {
    const char* name;
    bool link_dir, link_file;
    std::function<CmdReply(LinkedRepo&)> run;
    bool ok;
  };
  auto discard = [](const char* path) {
    return [path](LinkedRepo& r) { return invoke("git_discard_file", {{"root", r.g.root()}, {"path", path}}); };
  };
  std::vector<Case> cases = {
      {"discard under a linked folder", true, false, discard("dir/file.txt"), true},
      {"discard of a file replaced by a link", false, true, discard("f.txt"), true},
      {"merge abort", false, false,
       [](LinkedRepo& r) {
         r.g.git({"checkout", "-q", "-b", "side"});
         r.g.write("f.txt", "side\n");
         r.g.commit_all("side");
         r.g.git({"checkout", "-q", "main"});
         r.g.write("f.txt", "main\n");
         r.g.commit_all("main change");
         EXPECT_NE(r.g.try_git({"merge", "-q", "side"}).status, 0);
         r.link_dir();
         r.link_file();
         return invoke("git_merge_abort", {{"root", r.g.root()}});
       },
       true},
      {"branch switch", true, false,
       [](LinkedRepo& r) { return invoke("git_checkout_branch", {{"root", r.g.root()}, {"name", "other"}}); },
       false},
      {"remote branch switch", true, false,
       [](LinkedRepo& r) {
         r.g.git({"update-ref", "refs/remotes/origin/feature", "other"});
         r.g.git({"remote", "add", "origin", r.g.root()});
         return invoke("git_checkout_remote_branch", {{"root", r.g.root()}, {"name", "origin/feature"}});
       },
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedRepo r;
    if (c.link_dir) r.link_dir();
    if (c.link_file) r.link_file();
    CmdReply reply = c.run(r);
    r.expect_outside_untouched();
    EXPECT_EQ(reply.ok, c.ok) << reply.value;
    if (c.ok) {
      EXPECT_FALSE(is_link(r.g.root() + "/dir"));
      EXPECT_FALSE(is_link(r.g.root() + "/f.txt"));
      EXPECT_EQ(r.g.porcelain(), "");
    } else {
      EXPECT_EQ(reply.value,
                "Can't switch to '" + std::string(c.name[0] == 'r' ? "feature" : "other") +
                    "': your uncommitted changes would be overwritten. Commit them first (or run `git stash` in "
                    "the terminal).");
      EXPECT_EQ(r.g.rev("HEAD"), r.g.rev("main"));
      EXPECT_TRUE(is_link(r.g.root() + "/dir"));
      // The git program refuses the same switch.
      EXPECT_NE(r.g.try_git({"checkout", "-q", "other"}).status, 0);
    }
  }
}

// A tracked link that stays a link across a switch is the library's to replace, not a refusal.
TEST(GitLinks, TrackedLinkBecomingAFolderStillSwitches) {
  GitRepo g;
  g.write("real/a.txt", "a\n");
  fs::create_symlink("real", g.root() + "/alias");
  g.commit_all("link");
  g.git({"checkout", "-q", "-b", "folder"});
  g.git({"rm", "-q", "alias"});
  g.write("alias/b.txt", "b\n");
  g.commit_all("folder");
  g.git({"checkout", "-q", "main"});
  CmdReply r = invoke("git_checkout_branch", {{"root", g.root()}, {"name", "folder"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_FALSE(is_link(g.root() + "/alias"));
  EXPECT_EQ(g.read("alias/b.txt"), "b\n");
  EXPECT_FALSE(fs::exists(g.root() + "/real/b.txt"));
  EXPECT_EQ(g.porcelain(), "");
}

// Every command that takes a path refuses one inside the repository's own folder, in any
// letter case, before anything is read or written.
TEST(GitPaths, RepositoryFolderIsRefusedByEveryPathCommand) {
  GitRepo g;
  g.write("a.txt", "a\n");
  g.commit_all("base");
  const std::string config = g.read(".git/config");
  const std::string head = g.read(".git/HEAD");
  auto with = [&](json extra, const std::string& path) {
    extra["root"] = g.root();
    extra["path"] = path;
    return extra;
  };
  json lines = {{"oldStart", 1}, {"oldEnd", 1}, {"newStart", 1}, {"newEnd", 1}, {"expectedOld", head},
                {"expectedNew", head}};
  json discard_lines = {{"startLine", 1},          {"endLine", 1},        {"originalStartLine", 1},
                        {"originalEndLine", 1},    {"workContent", head}, {"baseContent", head}};
  std::vector<std::pair<std::string, json>> commands = {
      {"git_stage", json::object()},
      {"git_unstage", json::object()},
      {"git_discard_file", json::object()},
      {"git_diff_file", {{"staged", false}}},
      {"git_stage_lines", lines},
      {"git_unstage_lines", lines},
      {"git_discard_lines", discard_lines},
      {"git_resolve_file", {{"content", "[core]\n\tbare = true\n"}}},
      {"git_resolve_side", {{"side", "ours"}}},
      {"git_resolve_delete", json::object()},
      {"git_read_conflict_file", {{"stage", "ours"}}},
  };
  for (const std::string path : {".git/HEAD", ".git/config", "./.git/config", ".GIT/HEAD", ".Git/config",
                                 "sub/.git/HEAD", ".git./HEAD", ".git /HEAD", "GIT~1/HEAD", ".git"}) {
    for (const auto& [command, extra] : commands) {
      SCOPED_TRACE(command + " " + path);
      CmdReply r = invoke(command, with(extra, path));
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.value, "invalid path '" + path + "': '.git' holds the repository's own data");
    }
  }
  EXPECT_EQ(g.read(".git/config"), config);
  EXPECT_EQ(g.read(".git/HEAD"), head);
  EXPECT_EQ(g.porcelain(), "");
  // Names that merely begin like it are ordinary files.
  g.write(".github/ci.yml", "x\n");
  g.write(".gitignore", "y\n");
  EXPECT_TRUE(invoke("git_stage", with(json::object(), ".github/ci.yml")).ok);
  EXPECT_TRUE(invoke("git_stage", with(json::object(), ".gitignore")).ok);
}

// `alias` is a tracked link to the folder `real`: a path through it is refused, as `git add`
// refuses it, and nothing is read or written through the link.
TEST(GitPaths, PathThroughATrackedLinkIsRefused) {
  GitRepo g;
  g.write("real/inside.txt", "inside\n");
  fs::create_symlink("real", g.root() + "/alias");
  g.commit_all("base");
  g.write("real/new.txt", "new\n");
  ProcessResult by_git = g.try_git({"add", "alias/new.txt"});
  EXPECT_NE(by_git.status, 0);
  EXPECT_NE(by_git.err.find("beyond a symbolic link"), std::string::npos) << by_git.err;

  auto args = [&](const std::string& path, json extra = json::object()) {
    extra["root"] = g.root();
    extra["path"] = path;
    return extra;
  };
  std::string text = "inside\n";
  std::vector<std::pair<std::string, json>> calls = {
      {"git_stage", args("alias/new.txt")},
      {"git_discard_file", args("alias/new.txt")},
      {"git_resolve_file", args("alias/inside.txt", {{"content", "changed\n"}})},
      {"git_resolve_delete", args("alias/inside.txt")},
      {"git_stage_lines", args("alias/inside.txt", {{"oldStart", 1}, {"oldEnd", 1}, {"newStart", 1}, {"newEnd", 1},
                                                    {"expectedOld", ""}, {"expectedNew", text}})},
      {"git_discard_lines", args("alias/inside.txt", {{"startLine", 1}, {"endLine", 1}, {"originalStartLine", 1},
                                                      {"originalEndLine", 0}, {"workContent", text},
                                                      {"baseContent", ""}})},
  };
  for (const auto& [command, a] : calls) {
    SCOPED_TRACE(command);
    CmdReply r = invoke(command, a);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "'" + a["path"].get<std::string>() + "' is beyond a symbolic link");
  }
  EXPECT_EQ(g.read("real/inside.txt"), "inside\n");
  EXPECT_EQ(g.read("real/new.txt"), "new\n");
  EXPECT_EQ(g.porcelain(), "?? real/new.txt\n");
  // The link itself is an ordinary path.
  EXPECT_TRUE(invoke("git_stage", args("alias")).ok);
}

// A tracked file replaced by a named pipe: staging answers at once, as `git add` does, and
// leaves the index alone.
TEST(GitSpecialFiles, StagingANamedPipeAnswersAtOnce) {
  GitRepo g;
  g.write("p", "content\n");
  g.commit_all("base");
  std::string before = g.git({"ls-files", "-s"});
  fs::remove(g.root() + "/p");
  ASSERT_EQ(::mkfifo((g.root() + "/p").c_str(), 0644), 0);
  auto pending = std::async(std::launch::async, [&] { return gitcmd::git_stage(g.root(), "p"); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Unblock the stalled reader so the test can end.
    int fd = ::open((g.root() + "/p").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "git_stage blocked on a named pipe";
  }
  base::Status s = pending.get();
  EXPECT_EQ(s.error(), "'p': can only add regular files, symbolic links or git-directories");
  EXPECT_EQ(g.git({"ls-files", "-s"}), before);
  EXPECT_NE(g.try_git({"add", "p"}).status, 0);
}

TEST(GitCommitMessage, NulByteIsRefusedNotCut) {
  GitRepo g;
  g.write("a.txt", "a\n");
  g.git({"add", "a.txt"});
  auto r = gitcmd::git_commit(g.root(), std::string("first\0hidden", 12));
  EXPECT_EQ(r.error(), "commit message contains a NUL byte");
  EXPECT_NE(g.try_git({"rev-parse", "--verify", "HEAD"}).status, 0);
}

// core.worktree pointing elsewhere (or a git folder opened as the workspace) would let every
// git command reach the folder it names.
TEST(GitWorkTree, ConfiguredWorkTreeOutsideTheWorkspaceIsRefused) {
  GitRepo g;
  g.temp().write("elsewhere/secret.txt", "secret\n");
  g.git({"config", "core.worktree", g.temp().str() + "/elsewhere"});
  const std::string refusal = "the repository's work tree lies outside the workspace: " + g.temp().str() + "/elsewhere";
  EXPECT_EQ(gitcmd::git_status(g.root()).error(), refusal);
  EXPECT_EQ(gitcmd::git_stage(g.root(), "secret.txt").error(), refusal);
  EXPECT_EQ(invoke("git_discard_file", {{"root", g.root()}, {"path", "secret.txt"}}).value, refusal);
  EXPECT_EQ(invoke("git_unstaged_diff", {{"root", g.root()}}).value, refusal);
  EXPECT_EQ(g.temp().read("elsewhere/secret.txt"), "secret\n");
  EXPECT_EQ(g.try_git({"ls-files", "-s"}).out, "");

  // A work tree inside the workspace is fine.
  g.git({"config", "core.worktree", g.root() + "/sub"});
  g.write("sub/x.txt", "x\n");
  auto inside = gitcmd::git_status(g.root());
  ASSERT_TRUE(inside.ok()) << inside.error();
  ASSERT_EQ(inside->files.size(), 1u);
  EXPECT_EQ(inside->files[0].path, "x.txt");

  // The git folder itself as the workspace: its work tree is the folder above.
  g.git({"config", "--unset", "core.worktree"});
  EXPECT_EQ(gitcmd::git_status(g.root() + "/.git").error(),
            "the repository's work tree lies outside the workspace: " + g.root());
}

// A link changed on both sides: resolving by a side or by text writes a link, as the git
// program keeps it, and stages it with the link's mode.
TEST(GitConflicts, ConflictedLinkStaysALink) {
  struct Case {
    const char* name;
    json extra;
    const char* command;
    std::string target;
  };
  std::vector<Case> cases = {
      {"ours", {{"side", "ours"}}, "git_resolve_side", "ours-target"},
      {"theirs", {{"side", "theirs"}}, "git_resolve_side", "theirs-target"},
      {"text", {{"content", "edited-target\n"}}, "git_resolve_file", "edited-target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo g;
    fs::create_symlink("base-target", g.root() + "/l");
    g.commit_all("base");
    g.git({"checkout", "-q", "-b", "other"});
    fs::remove(g.root() + "/l");
    fs::create_symlink("theirs-target", g.root() + "/l");
    g.commit_all("theirs");
    g.git({"checkout", "-q", "main"});
    fs::remove(g.root() + "/l");
    fs::create_symlink("ours-target", g.root() + "/l");
    g.commit_all("ours");
    EXPECT_NE(g.try_git({"merge", "-q", "other"}).status, 0);
    json args = c.extra;
    args["root"] = g.root();
    args["path"] = "l";
    CmdReply r = invoke(c.command, args);
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_TRUE(is_link(g.root() + "/l"));
    EXPECT_EQ(fs::read_symlink(g.root() + "/l").string(), c.target);
    std::string staged = g.git({"ls-files", "-s", "l"});
    EXPECT_EQ(staged.substr(0, 7), "120000 ");
    EXPECT_EQ(staged.substr(48), "0\tl\n");
    EXPECT_EQ(g.git({"cat-file", "blob", ":l"}), c.target);
    EXPECT_EQ(g.porcelain(), c.target == "ours-target" ? "" : "M  l\n");
  }
}
