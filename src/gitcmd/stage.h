// Whole-file staging, unstaging and discarding. Each takes a repository-relative `path` that
// names one file literally (never a pattern) and returns nothing or an error text.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace gitcmd {

// Records the work file's current content in the index, or its deletion when the file is gone
// (no such file or folder); any other failure to examine the file is the OS error text.
base::Status git_stage(const std::string& root, const std::string& path);

// One path of a batch that could not be staged, with the reason.
struct StageFailure {
  std::string path;
  std::string error;
};

// git_stage for every path, the index written once at the end. A path that fails (bad path,
// unreadable file, conflict markers) is reported and the others are staged all the same.
// Errors: only those of opening the repository or reading and writing the index.
base::Result<std::vector<StageFailure>> git_stage_paths(const std::string& root,
                                                        const std::vector<std::string>& paths);

// Returns the index entry of `path` to HEAD's version (removed when HEAD lacks it, or when
// there is no commit yet). The work file is not touched.
base::Status git_unstage(const std::string& root, const std::string& path);

// Throws away the file's staged and unstaged changes: back to HEAD's version in index and work
// tree, or, for a file HEAD does not have, out of the index and deleted from the disk.
base::Status git_discard_file(const std::string& root, const std::string& path);

}  // namespace gitcmd
