// The unfinished merge, revert, cherry-pick or rebase of a repository, and concluding or
// throwing away a plain merge.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "gitcmd/records.h"
#include "gitcmd/repo.h"

namespace gitcmd {

// Which operation is unfinished and what it brings in; never fails once the repository is
// open (lookups that fail read as null).
base::Result<GitMergeInProgress> git_merge_in_progress(const std::string& root);

// Commits the merge with the index's tree; parents are HEAD's commit, then MERGE_HEAD's commits
// in file order. An all-blank message becomes "Merge branch '{source}'" or "Merge commit
// '{short id}'". Refuses while a staged file holds conflict markers the merge left, unless
// `allow_markers` (the user confirmed they are meant). Returns the new commit's id.
base::Result<std::string> git_merge_continue(const std::string& root, const std::string& message,
                                             bool allow_markers = false);

// Resets a merge hard to HEAD's commit and removes the merge files; refuses other operations.
base::Status git_merge_abort(const std::string& root);

// The commits listed in MERGE_HEAD, in file order; "no merge in progress — nothing to continue"
// when the file cannot be read, the git error text for a line that is no commit id.
base::Result<std::vector<git_oid>> merge_head_oids(git_repository* repo);

// The branch being merged: from MERGE_MSG's "Merge branch '...'" line, else the first local
// branch pointing at the first merged commit; nullopt when neither gives a name.
std::optional<std::string> merge_source_branch(git_repository* repo);

}  // namespace gitcmd
