// Branch state, list, creation and switching against repositories built with git, with a bare
// repository on disk standing in for the remote.
#include <gtest/gtest.h>

#include "reply_text.h"
#include "support/git_fixture.h"

namespace {

using nlohmann::json;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;
using testing_support::reply_text;

// Runs the branch commands on temporary repositories that real git commands set up, then compares
// the replies and error texts literally and asks git where HEAD and the refs ended up. Each test
// builds its own repository, so nothing carries over between tests, but inside a test the steps
// build on one another and their order matters. WithOrigin adds a bare repository on disk as the
// remote, so push and fetch need no network. Replies compared as text also pin the order of the
// JSON keys.
json root_args(const GitRepo& repo) { return {{"root", repo.root()}}; }

json named(const GitRepo& repo, const std::string& name) {
  return {{"root", repo.root()}, {"name", name}};
}

// Git ends its output with a line break, which would spoil the exact comparisons:
// "refs/heads/main\n" becomes "refs/heads/main". Trailing spaces stay, and an empty string is
// returned as it is.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A repository with one commit on main and a bare "origin" that holds main too.
struct WithOrigin {
  GitRepo repo;
  std::string origin;
  WithOrigin() {
    origin = repo.temp().str() + "/origin.git";
    // Naming main here fixes the bare repository's HEAD whatever default branch name the user's
    // git is configured with.
    repo.sh("git init -q --bare -b main " + origin);
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    repo.git({"remote", "add", "origin", origin});
    // Pushed without -u: this creates refs/remotes/origin/main but configures no upstream for
    // main, which the fallback test relies on.
    repo.git({"push", "-q", "origin", "main"});
  }
};

TEST(BranchInfo, NoCommitsAndDetachedHead) {
  GitRepo repo;
  // With no commits, the branch info answers with an error text, while the list is simply empty.
  EXPECT_EQ(invoke("git_branch_info", root_args(repo)).value, "repository has no commits");
  EXPECT_EQ(invoke("git_list_branches", root_args(repo)).value, json::array());

  repo.write("a.txt", "a\n");
  std::string first = repo.commit_all("first");
  // HEAD now names a commit directly, so there is no branch to name or to compare.
  repo.git({"checkout", "-q", "--detach", first});
  EXPECT_EQ(reply_text("git_branch_info", root_args(repo)),
            R"({"branch":null,"detached":true,"ahead":0,"behind":0,"hasUpstream":false})");
}

TEST(BranchInfo, CountsAgainstUpstreamOrFallbackRemoteBranch) {
  WithOrigin w;
  GitRepo& repo = w.repo;
  // No upstream configured: origin/main is the fallback. One commit each way.
  std::string first = repo.rev("HEAD");
  repo.write("b.txt", "b\n");
  repo.commit_all("remote side");
  // The push also moves the local origin/main, so no fetch is needed. The reset then takes main
  // back to the first commit, and "local side" makes the two diverge: one commit ahead, one
  // behind.
  repo.git({"push", "-q", "origin", "main"});
  repo.git({"reset", "-q", "--hard", first});
  repo.write("c.txt", "c\n");
  repo.commit_all("local side");
  EXPECT_EQ(reply_text("git_branch_info", root_args(repo)),
            R"({"branch":"main","detached":false,"ahead":1,"behind":1,"hasUpstream":true})");

  // A configured upstream whose remote is gone falls back to the origin rule.
  repo.git({"remote", "add", "old", w.origin});
  // The fetch creates old/main, without which --set-upstream-to would fail.
  repo.git({"fetch", "-q", "old"});
  repo.git({"branch", "-q", "--set-upstream-to=old/main"});
  repo.git({"remote", "remove", "old"});
  // Removing a remote deletes its tracking refs and also the branch's upstream settings. Writing
  // the settings back leaves an upstream that names a ref which no longer exists.
  repo.git({"config", "branch.main.remote", "old"});
  repo.git({"config", "branch.main.merge", "refs/heads/main"});
  EXPECT_EQ(invoke("git_branch_info", root_args(repo)).value["hasUpstream"], true);

  // Two remotes, neither named origin, no upstream: nothing to compare with.
  repo.git({"config", "--unset", "branch.main.remote"});
  repo.git({"config", "--unset", "branch.main.merge"});
  // The rename turns origin/main into one/main, which still differs from main by one commit each
  // way. The zeros below therefore show that it was not picked.
  repo.git({"remote", "rename", "origin", "one"});
  repo.git({"remote", "add", "two", w.origin});
  EXPECT_EQ(reply_text("git_branch_info", root_args(repo)),
            R"({"branch":"main","detached":false,"ahead":0,"behind":0,"hasUpstream":false})");
}

TEST(ListBranches, LocalSortedBytewiseThenRemoteWithoutHead) {
  WithOrigin w;
  GitRepo& repo = w.repo;
  repo.git({"branch", "alpha"});
  // By bytes "Z" (0x5A) comes before "a" (0x61); an order that ignores case would put alpha first.
  repo.git({"branch", "Zeta"});
  repo.git({"push", "-q", "origin", "alpha"});
  repo.git({"fetch", "-q", "origin"});
  // Creates the symbolic ref origin/HEAD, which must not appear in the list as a branch.
  repo.git({"remote", "set-head", "origin", "main"});
  EXPECT_EQ(reply_text("git_list_branches", root_args(repo)),
            R"([{"name":"Zeta","isHead":false,"isRemote":false},)"
            R"({"name":"alpha","isHead":false,"isRemote":false},)"
            R"({"name":"main","isHead":true,"isRemote":false},)"
            R"({"name":"origin/alpha","isHead":false,"isRemote":true},)"
            R"({"name":"origin/main","isHead":false,"isRemote":true}])");
}

TEST(CreateBranch, TrimsValidatesAndSwitches) {
  GitRepo repo;
  EXPECT_EQ(invoke("git_create_branch", named(repo, "x")).value,
            "this repository has no commits yet — commit something first, then create a branch");
  repo.write("a.txt", "a\n");
  repo.commit_all("first");

  // White space around the name is dropped, and the reply holds the name as it was used. The slash
  // is allowed.
  CmdReply r = invoke("git_create_branch", named(repo, "  feature/x \n"));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, "feature/x");
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/feature/x");

  EXPECT_EQ(invoke("git_create_branch", named(repo, " \t")).value, "branch name is empty");
  EXPECT_EQ(invoke("git_create_branch", named(repo, "a b")).value,
            "'a b' is not a valid branch name (avoid spaces, '..', '~', '^', ':', '?', '*', '[')");
  // The explicit length keeps the NUL inside the string. Cut off at the NUL, the name would be
  // "a", which is valid, so the refusal shows that the whole string is looked at.
  EXPECT_EQ(invoke("git_create_branch", named(repo, std::string("a\0b", 3))).ok, false);
  EXPECT_EQ(invoke("git_create_branch", named(repo, "main")).value,
            "branch 'main' already exists — pick another name or switch to it");
}

TEST(CheckoutBranch, RefusesToOverwriteLocalChanges) {
  GitRepo repo;
  repo.write("a.txt", "main\n");
  repo.commit_all("first");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("a.txt", "other\n");
  repo.commit_all("other");
  repo.git({"checkout", "-q", "main"});
  // This text matches neither branch's version, and the branches differ in this file, so a switch
  // would have to overwrite it.
  repo.write("a.txt", "local edit\n");

  EXPECT_EQ(invoke("git_checkout_branch", named(repo, "other")).value,
            "Can't switch to 'other': your uncommitted changes would be overwritten. Commit them "
            "first (or run `git stash` in the terminal).");
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
  EXPECT_EQ(repo.read("a.txt"), "local edit\n");
  EXPECT_EQ(invoke("git_checkout_branch", named(repo, "nope")).value, "branch 'nope' not found");

  // Putting back main's committed text leaves nothing to lose, so the same switch now succeeds.
  repo.write("a.txt", "main\n");
  CmdReply r = invoke("git_checkout_branch", named(repo, " other "));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/other");
  EXPECT_EQ(repo.read("a.txt"), "other\n");
  EXPECT_EQ(repo.porcelain(), "");
}

TEST(CheckoutRemoteBranch, CreatesTrackingBranchOrSwitchesToExisting) {
  WithOrigin w;
  GitRepo& repo = w.repo;
  repo.git({"checkout", "-q", "-b", "feature/x"});
  repo.write("f.txt", "f\n");
  std::string tip = repo.commit_all("feature");
  repo.git({"push", "-q", "origin", "feature/x"});
  repo.git({"checkout", "-q", "main"});
  // Only origin/feature/x remains. -D is needed because the commit is not merged into main.
  repo.git({"branch", "-q", "-D", "feature/x"});

  // The first two names fail on their form, having no slash or nothing after it; "origin/none" is
  // well formed but no such ref exists.
  EXPECT_EQ(invoke("git_checkout_remote_branch", named(repo, "main")).value,
            "'main' doesn't look like a remote branch (expected e.g. 'origin/main')");
  EXPECT_EQ(invoke("git_checkout_remote_branch", named(repo, "origin/")).value,
            "'origin/' doesn't look like a remote branch (expected e.g. 'origin/main')");
  EXPECT_EQ(invoke("git_checkout_remote_branch", named(repo, "origin/none")).value,
            "remote branch 'origin/none' not found — Fetch first to refresh the list");

  // Only the part up to the first slash is the remote; the local branch keeps its own slash, as
  // "feature/x".
  CmdReply r = invoke("git_checkout_remote_branch", named(repo, " origin/feature/x "));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/feature/x");
  EXPECT_EQ(repo.rev("HEAD"), tip);
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "--abbrev-ref", "feature/x@{upstream}"})), "origin/feature/x");

  // The local branch exists now: only a switch, its upstream untouched.
  repo.git({"checkout", "-q", "main"});
  // Without this, an upstream found after the second call could be left over from the first.
  repo.git({"branch", "-q", "--unset-upstream", "feature/x"});
  r = invoke("git_checkout_remote_branch", named(repo, "origin/feature/x"));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/feature/x");
  EXPECT_NE(repo.try_git({"rev-parse", "feature/x@{upstream}"}).status, 0);
}

TEST(CheckoutRemoteBranch, FailedSwitchRemovesTheNewBranch) {
  WithOrigin w;
  GitRepo& repo = w.repo;
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("a.txt", "topic\n");
  repo.commit_all("topic");
  repo.git({"push", "-q", "origin", "topic"});
  repo.git({"checkout", "-q", "main"});
  repo.git({"branch", "-q", "-D", "topic"});
  repo.write("a.txt", "dirty\n");
  CmdReply r = invoke("git_checkout_remote_branch", named(repo, "origin/topic"));
  EXPECT_EQ(r.value,
            "Can't switch to 'topic': your uncommitted changes would be overwritten. Commit them "
            "first (or run `git stash` in the terminal).");
  // The branch made for the switch must be gone again; left behind, it would turn the next try
  // into a plain switch to an existing branch.
  EXPECT_NE(repo.try_git({"rev-parse", "--verify", "refs/heads/topic"}).status, 0);
  EXPECT_EQ(repo.read("a.txt"), "dirty\n");
}

}  // namespace
