// The list of changed paths of the workspace repository.
#pragma once

#include <git2.h>

#include <optional>
#include <string>

#include "base/result.h"
#include "gitcmd/records.h"

namespace gitcmd {

// Every changed path (HEAD to index, index to work tree, untracked files one by one, no
// ignored files, no rename detection), sorted by path bytes. A folder that is no repository
// gives `notARepo`; errors: the open texts, "permission denied: {root}", the git error text.
base::Result<GitStatus> git_status(const std::string& root);

// Index sizes from which git_status scans the work tree itself (on several threads) instead
// of asking the library for its status list: every size, since the scan uses threads only in
// proportion to the index and beats the library on a thousand files as on a hundred thousand.
inline constexpr size_t kScanMinEntries = 0;

// The scanning form of the status list for an open repository, giving the same answer as the
// library's; nullopt when the repository has something the scan leaves to the library, or when
// the index holds fewer than `min_entries` entries.
std::optional<base::Result<GitStatus>> scan_status(git_repository* repo, size_t min_entries);

// git_status answered by the library's own status list alone.
base::Result<GitStatus> library_status(const std::string& root);

}  // namespace gitcmd
