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
};

// Replaces the chosen hits (every hit when `targets` is absent) of every candidate file,
// bottom to top so earlier offsets stay valid. A changed file is written through a temporary
// file in its folder renamed over it, keeping its permission bits; a file that cannot be
// written is left out. Returns one summary per written file, in walk order.
base::Result<std::vector<ReplaceSummary>> replace_in_files(const std::string& root, const SearchQuery& q,
                                                           const std::string& replacement,
                                                           const std::optional<std::vector<ReplaceTarget>>& targets);

// Replaces a file's content through a temporary file in the same folder; the original is never
// left truncated. Keeps the original's permission bits.
base::Status replace_file_content(const std::string& abs, const std::string& content);

}  // namespace fscmd
