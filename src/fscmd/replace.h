// Replacing search hits across the workspace's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "fscmd/search.h"

namespace fscmd {

struct ReplaceTarget {
  std::string path;
  uint32_t line = 0;
  uint32_t column = 0;
};

struct ReplaceSummary {
  std::string path;
  uint32_t count = 0;
  std::string error;  // set (and count 0) for a file that had hits but could not be written
};

// Replaces the chosen hits (every hit when `targets` is absent) of every candidate file,
// bottom to top so earlier offsets stay valid. A changed file is written as a save writes it
// (base::save_file_at: old content kept on failure, mode, owner and hard links kept, a file the
// user may not write refused); a file reached under several names is rewritten once, under the
// first. Returns one summary per changed file in walk order, including those that could not
// be written, with the reason.
base::Result<std::vector<ReplaceSummary>> replace_in_files(const std::string& root, const SearchQuery& q,
                                                           const std::string& replacement,
                                                           const std::optional<std::vector<ReplaceTarget>>& targets);

}  // namespace fscmd
