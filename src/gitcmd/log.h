// The repository's history: pages of commits reachable from HEAD, and one commit in detail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "gitcmd/records.h"

namespace gitcmd {

// Commits reachable from HEAD, newest commit time first, skipping `offset`, at most `limit`
// (0 means 50, capped at 200), each with counts against its first parent. No HEAD: empty.
base::Result<std::vector<GitLogEntry>> git_log(const std::string& root, uint64_t offset, uint64_t limit);

// One commit named by any revision text (trimmed), with its changed files (none for a merge).
// Errors: "invalid commit sha", "commit not found", "not a commit".
base::Result<GitShowCommit> git_show(const std::string& root, const std::string& sha);

}  // namespace gitcmd
