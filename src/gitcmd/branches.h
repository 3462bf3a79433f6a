// Branch state, the branch list, creating a branch and switching branches, in-process through
// the git library.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "gitcmd/records.h"
#include "gitcmd/repo.h"

namespace gitcmd {

// The current branch and how far it is from its upstream, or from the fallback remote branch
// (origin's, or the only remote's, of the same name). "repository has no commits" before the
// first commit.
base::Result<GitBranchInfo> git_branch_info(const std::string& root);

// Local branches then remote-tracking branches, each sorted bytewise; empty before the first
// commit. origin/HEAD and names that are not UTF-8 are left out.
base::Result<std::vector<GitBranchEntry>> git_list_branches(const std::string& root);

// Creates the branch (name trimmed) at HEAD's commit and switches to it; returns the trimmed
// name. A failed switch leaves the new branch in place.
base::Result<std::string> git_create_branch(const std::string& root, const std::string& name);

// Switches the work tree and HEAD to an existing local branch (name trimmed).
base::Status git_checkout_branch(const std::string& root, const std::string& name);

// Switches to the local branch of a remote-tracking branch such as origin/feature, creating it
// with that upstream when missing (and removing it again when the switch fails).
base::Status git_checkout_remote_branch(const std::string& root, const std::string& name);

// Checks out the branch's tree without overwriting local changes, then points HEAD at it.
base::Status checkout_local_branch(git_repository* repo, const std::string& name);

}  // namespace gitcmd
