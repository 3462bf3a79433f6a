// Recording the index as a new commit.
#pragma once

#include <string>

#include "base/result.h"

namespace gitcmd {

// Commits the index on HEAD with `message` trimmed of Unicode white space at both ends;
// returns the new commit's 40-digit id. Errors: "commit message cannot be empty",
// "nothing staged to commit", the git error text (no user configured, unmerged index...).
base::Result<std::string> git_commit(const std::string& root, const std::string& message);

// `s` without Unicode white space (the White_Space property) at either end.
std::string trim_unicode_white_space(std::string_view s);

}  // namespace gitcmd
