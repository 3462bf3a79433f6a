// The status list as the git program gives it, for what the library cannot answer itself (an
// index form it cannot read, paths whose content a filter driver converts).
#pragma once

#include <git2.h>

#include <string>
#include <vector>

#include "base/result.h"
#include "gitcmd/records.h"

namespace gitcmd {

// The entries of `git status --porcelain=v2` for the work tree of `root` (every path, or only
// `paths`, matched literally), with the letters of git_status: conflicted "C"/"C", index
// A/M/D/T, work tree A (untracked or intent-to-add)/M/D/T (T: a file became a link or the
// other way round). Paths
// that are not valid UTF-8 are left out. Errors: the program's start failure, or its own
// message when it fails.
base::Result<std::vector<GitFileStatus>> program_status_files(const std::string& root,
                                                              const std::vector<std::string>& paths = {});

// Parses porcelain v2 records separated by NUL bytes (exposed for tests).
std::vector<GitFileStatus> parse_porcelain_v2(const std::string& out);

}  // namespace gitcmd
