// Conflicted paths of the index: listing them, reading their three versions and resolving
// each by new text, by one side or by deletion.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "gitcmd/records.h"
#include "gitcmd/repo.h"

namespace gitcmd {

// Every conflict of the index, in the index's order.
base::Result<std::vector<GitConflictEntry>> git_conflicts(const std::string& root);

// The text of one version ("base", "ours" or "theirs") of a conflicted path.
base::Result<std::string> git_read_conflict_file(const std::string& root, const std::string& path,
                                                 const std::string& stage);

// Writes `content` to the work file and stages it, which clears its conflict. Does not require
// the path to be conflicted.
base::Status git_resolve_file(const std::string& root, const std::string& path,
                              const std::string& content);

// Writes one side's version byte for byte to the work file and stages it.
base::Status git_resolve_side(const std::string& root, const std::string& path,
                              const std::string& side);

// Deletes the work file (a missing one is fine) and removes the path from the index.
base::Status git_resolve_delete(const std::string& root, const std::string& path);

}  // namespace gitcmd
