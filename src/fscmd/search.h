// Searching the workspace's files line by line. Candidates are the walked files that pass the
// include/exclude lists, stay inside the workspace and hold at most 256 KiB of UTF-8.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "fscmd/confine.h"
#include "fscmd/matcher.h"

namespace fscmd {

constexpr uint64_t kSearchFileLimit = 262144;
constexpr std::size_t kSearchHitCap = 500;
// A hit's line text is a window of the line around the hit, so that a reply is bounded by its
// hits rather than by the length of the lines they sit in: at most this many bytes before the
// hit, of the hit, and after it, as the reply carries them (a control character written as a
// six-byte escape counts six), each cut at a character boundary. The column still counts from
// the start of the line.
constexpr std::size_t kHitTextBefore = 96;
constexpr std::size_t kHitTextHit = 512;
constexpr std::size_t kHitTextAfter = 256;
// The hits a reply carries stop before their JSON passes this many bytes, whatever the length
// of their paths; a search stopped here says so (`SearchReport::cut`).
constexpr std::size_t kSearchReplyBudget = 1000000;

struct SearchMatch {
  std::string path;
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t length = 0;
  std::string line_text;   // the window
  uint32_t text_start = 0;  // characters of the line before the window
  bool cut_after = false;   // the line goes on after the window
};

struct SearchQuery {
  std::string query;
  bool case_sensitive = false;
  bool is_regex = false;
  std::string include;
  std::string exclude;
  bool include_hidden = false;
};

// What a search could not cover, for a caller that shows its hits as the whole answer.
struct SearchReport {
  std::size_t left_out = 0;     // entries the walk left out, as walk_entries counts them
  std::size_t not_entered = 0;  // folders the walk could not enter
  bool cut = false;             // hits left out to keep the reply within kSearchReplyBudget
};

// A candidate file: its workspace-relative path and the absolute path to read and write
// (a link inside the workspace already resolved).
struct Candidate {
  std::string path;
  std::string abs;
};

// The candidates in walk order, with the root's anchor. Errors: "invalid regex" is checked by
// the caller first; then the root's resolution and the filters' texts.
struct Candidates {
  Anchor anchor;
  std::vector<Candidate> files;
};
base::Result<Candidates> candidate_files(const std::string& root, const SearchQuery& q,
                                        SearchReport* report = nullptr);

// A candidate's text and the file it was read from (a file reached under two names, through a
// link or a hard link, is the same file).
struct Loaded {
  std::string text;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A candidate's text, opened below the root, or nothing when it is unreadable, too large or not
// UTF-8.
std::optional<Loaded> load_candidate(const Anchor& a, const Candidate& c);

// At most 500 hits: files in walk order, hits by line then column; a file reached under several
// names is searched once, under the first. An empty query finds nothing. Files are read and
// scanned on several threads, never far ahead of the ones collected; the order stays the walk's.
// With `report`, the walk also counts what its cap left out.
base::Result<std::vector<SearchMatch>> search_files(const std::string& root, const SearchQuery& q,
                                                    SearchReport* report = nullptr);

// The bytes `text` takes as a JSON string's content.
std::size_t json_text_size(std::string_view text);

}  // namespace fscmd
