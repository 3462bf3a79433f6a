// Searching the workspace's files line by line. Candidates are the walked files that pass the
// include/exclude lists, stay inside the workspace and hold at most 256 KiB of UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "fscmd/matcher.h"

namespace fscmd {

constexpr uint64_t kSearchFileLimit = 262144;
constexpr std::size_t kSearchHitCap = 500;

struct SearchMatch {
  std::string path;
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t length = 0;
  std::string line_text;
};

struct SearchQuery {
  std::string query;
  bool case_sensitive = false;
  bool is_regex = false;
  std::string include;
  std::string exclude;
  bool include_hidden = false;
};

// A candidate file: its workspace-relative path and the absolute path to read and write
// (a link inside the workspace already resolved).
struct Candidate {
  std::string path;
  std::string abs;
};

// The candidates in walk order, with the canonical root. Errors: "invalid regex" is checked by
// the caller first; then the root's resolution and the filters' texts.
base::Result<std::vector<Candidate>> candidate_files(const std::string& root, const SearchQuery& q);

// A candidate's text, or nothing when it is unreadable, too large or not UTF-8.
std::optional<std::string> load_candidate(const Candidate& c);

// At most 500 hits: files in walk order, hits by line then column. An empty query finds
// nothing. Files are read and scanned on several threads; the order stays the walk's.
base::Result<std::vector<SearchMatch>> search_files(const std::string& root, const SearchQuery& q);

}  // namespace fscmd
