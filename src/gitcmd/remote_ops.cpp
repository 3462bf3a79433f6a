#include "gitcmd/remote_ops.h"

#include "gitcmd/git_program.h"
#include "gitcmd/commit.h"
#include "gitcmd/text_util.h"

namespace gitcmd {
namespace {

GitOpResult op_result(bool ok, std::string message) {
  GitOpResult r;
  r.ok = ok;
  r.message = std::move(message);
  return r;
}

// Opens the repository and checks for a remote; the folder the program runs in is `root`
// exactly as the caller sent it.
base::Status check_remote_repo(const std::string& root) {
  BASE_TRY(repo, open_repo_required(root));
  return ensure_has_remote(repo.get());
}

}  // namespace

base::Status ensure_has_remote(git_repository* repo) {
  git_strarray names{};
  int rc = git_remote_list(&names, repo);
  if (rc < 0) return git_err(rc);
  size_t count = names.count;
  git_strarray_dispose(&names);
  if (count == 0)
    return base::Err(
        "this repository has no remote connected (no GitHub server) — nothing to fetch or pull "
        "from");
  return {};
}

std::string friendly_net_error(const std::string& output) {
  std::string lower = ascii_lower(output);
  if (contains_any(lower, {"could not resolve hostname", "could not resolve host",
                           "name or service not known", "temporary failure in name resolution"}))
    return "Can't reach the remote server — check your internet connection (or the remote URL).";
  if (contains_any(lower, {"permission denied"}))
    return "The remote rejected your SSH key — make sure it's added to your git host (e.g. "
           "GitHub).";
  if (contains_any(lower, {"authentication failed", "invalid username or password",
                           "could not read username"}))
    return "Login to the remote failed — check your credentials/token (e.g. sign in with `gh "
           "auth login`).";
  if (contains_any(lower, {"does not appear to be a git repository"}))
    return "The remote URL doesn't point at a git repository — check the remote settings.";
  // Said by each transport in its own words: git's own protocol, ssh, http.
  if (contains_any(lower, {"the remote end hung up", "connection reset by peer", "connection closed by",
                           "empty reply from server", "early eof", "could not read from remote repository"}))
    return "The remote server closed the connection before it answered — try again in a moment (or check the "
           "remote URL).";
  return trim_unicode_white_space(output);
}

base::Result<GitOpResult> git_fetch(const std::string& root) {
  BASE_CHECK(check_remote_repo(root));
  BASE_TRY(run, run_git_cli(root, {"fetch", "--all", "--prune"}));
  if (!run.success) return op_result(false, friendly_net_error(run.output));
  if (run.output.empty()) return op_result(true, "Fetched — nothing new on the remote.");
  return op_result(true, "Fetched the latest remote info.\n" + run.output);
}

namespace {

constexpr const char* kDetached =
    "You're not on a branch (detached HEAD) — switch to a branch first, then Pull.";
constexpr const char* kNotLinked =
    "This branch isn't linked to a remote branch yet — run `git push -u origin <branch>` in the terminal once.";

// What a pull's step answered, as a sentence for the user.
GitOpResult pull_result(const GitProgramResult& run) {
  std::string lower = ascii_lower(run.output);
  if (run.success) {
    if (lower.find("already up to date") != std::string::npos)
      return op_result(true, "Already up to date — you have the latest code.");
    return op_result(true, "Pulled the latest changes.\n" + run.output);
  }
  if (contains_any(lower, {"not possible to fast-forward", "non-fast-forward", "diverged"}))
    return op_result(false,
                     "Your branch and the remote have both moved on (diverged). Norvi only does "
                     "safe fast-forward pulls — run `git pull` in the terminal to merge, or ask a "
                     "teammate for help.");
  if (contains_any(lower, {"would be overwritten", "local changes", "untracked working tree"}))
    return op_result(false,
                     "You have local changes that would be overwritten by the pull — commit or "
                     "discard them first.");
  if (contains_any(lower, {"no tracking information", "no such ref was fetched", "no upstream configured",
                           "not stored as a remote-tracking branch"}))
    return op_result(false, kNotLinked);
  return op_result(false, friendly_net_error(run.output));
}

}  // namespace

base::Result<std::optional<GitOpResult>> git_pull_fetch(const std::string& root) {
  {
    BASE_TRY(repo, open_repo_required(root));
    BASE_CHECK(ensure_has_remote(repo.get()));
    // Nothing to pull into: the git program would only say that HEAD names no branch.
    if (git_repository_head_detached(repo.get()) == 1)
      return std::optional<GitOpResult>(op_result(false, kDetached));
  }  // the repository is not held open while the program runs
  const std::vector<std::string> upstream_of_head = {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"};
  // A branch with no upstream set (or no branch at all) is told so before anything is fetched;
  // an upstream set but not fetched yet is looked for again after the fetch.
  BASE_TRY(before, run_git_cli(root, upstream_of_head));
  if (!before.success && !contains_any(ascii_lower(before.output), {"unknown revision", "no such branch"}))
    return std::optional<GitOpResult>(pull_result(before));
  // Without a name the program fetches from the current branch's own remote; what the remote
  // deleted goes, so an upstream deleted there is not taken for up to date.
  BASE_TRY(run, run_git_cli(root, {"fetch", "--prune"}));
  if (!run.success) return std::optional<GitOpResult>(op_result(false, friendly_net_error(run.output)));
  BASE_TRY(after, run_git_cli(root, upstream_of_head));
  if (!after.success)
    return std::optional<GitOpResult>(op_result(false, kNotLinked));
  return std::optional<GitOpResult>();
}

base::Result<GitOpResult> git_pull_merge(const std::string& root) {
  BASE_TRY(run, run_git_cli(root, {"merge", "--ff-only", "@{upstream}"}, AtExit::finish));
  return pull_result(run);
}

base::Result<GitOpResult> git_pull(const std::string& root) {
  BASE_TRY(fetched, git_pull_fetch(root));
  if (fetched) return std::move(*fetched);
  return git_pull_merge(root);
}

base::Result<GitOpResult> git_push(const std::string& root) {
  {
    BASE_TRY(repo, open_repo_required(root));
    BASE_CHECK(ensure_has_remote(repo.get()));
    if (!has_head(repo.get()))
      return base::Err("this repository has no commits yet — commit something first, then push");
  }  // the repository is not held open while the program runs
  BASE_TRY(run, run_git_cli(root, {"push"}));
  if (!run.success &&
      contains_any(ascii_lower(run.output), {"no upstream branch", "has no upstream"})) {
    BASE_TRY(retry, run_git_cli(root, {"push", "--set-upstream", "origin", "HEAD"}));
    run = std::move(retry);
  }
  std::string lower = ascii_lower(run.output);
  if (run.success) {
    if (lower.find("everything up-to-date") != std::string::npos)
      return op_result(true, "Everything is already pushed — the remote has all your commits.");
    return op_result(true, "Pushed your commits to the remote.\n" + run.output);
  }
  if (contains_any(lower, {"non-fast-forward", "fetch first", "rejected"}))
    return op_result(false, "The remote has commits you don't have yet — Pull first, then Push again.");
  return op_result(false, friendly_net_error(run.output));
}

}  // namespace gitcmd
