// The include and exclude lists of search and replace: comma-separated gitignore globs
// relative to the workspace root, read by the walker's own pattern engine.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "walk/glob.h"

namespace fscmd {

// Splits at ",", trims white space, drops empty pieces.
std::vector<std::string> split_patterns(const std::string& list);

struct GlobFilters {
  walk::GlobList include;
  walk::GlobList exclude;
  // Whether a file (its workspace-relative path) passes both lists.
  bool passes(std::string_view rel) const;
};

// Fails with "invalid include pattern '{}': {}" or "invalid exclude pattern '{}': {}".
base::Result<GlobFilters> build_glob_filters(const std::string& include, const std::string& exclude);

}  // namespace fscmd
