// Fetch, pull and push through the user's own `git` program, each answered with a short
// sentence for the user. A failure of the program is a reply (ok false), not a rejection.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "gitcmd/records.h"
#include "gitcmd/repo.h"

namespace gitcmd {

// Nothing when the repository has a remote; otherwise "this repository has no remote
// connected (no GitHub server) — nothing to fetch or pull from".
base::Status ensure_has_remote(git_repository* repo);

// The sentence for a failed network operation, from the program's combined output: one of the
// known causes (host unreachable, SSH key refused, login failed, not a repository), else the
// output itself, trimmed.
std::string friendly_net_error(const std::string& output);

// `git fetch --all --prune`.
base::Result<GitOpResult> git_fetch(const std::string& root);
// A fast-forward-only pull of the current branch from its upstream, in two steps, so that the
// index need be held only while it is written and never while a remote is waited on:
// git_pull_fetch brings the upstream up to date (`git fetch` of the branch's remote) and answers
// nothing when that went well, a failure otherwise; git_pull_merge then fast-forwards to it
// (`git merge --ff-only @{upstream}`). git_pull is both in turn.
base::Result<std::optional<GitOpResult>> git_pull_fetch(const std::string& root);
base::Result<GitOpResult> git_pull_merge(const std::string& root);
base::Result<GitOpResult> git_pull(const std::string& root);
// `git push`, retried once as `git push --set-upstream origin HEAD` when the branch has no
// upstream yet.
base::Result<GitOpResult> git_push(const std::string& root);

}  // namespace gitcmd
