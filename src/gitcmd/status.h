// The list of changed paths of the workspace repository.
#pragma once

#include <string>

#include "base/result.h"
#include "gitcmd/records.h"

namespace gitcmd {

// Every changed path (HEAD to index, index to work tree, untracked files one by one, no
// ignored files, no rename detection), sorted by path bytes. A folder that is no repository
// gives `notARepo`; errors: the open texts, "permission denied: {root}", the git error text.
base::Result<GitStatus> git_status(const std::string& root);

}  // namespace gitcmd
