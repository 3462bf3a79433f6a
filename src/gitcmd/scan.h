// The multi-threaded work-tree scan behind git_status and git_diff_summary on large
// repositories. It answers what the library's status list would answer, or steps aside
// (nullopt) for whatever it does not handle, and the caller then asks the library.
#pragma once

#include <git2.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "gitcmd/index_file.h"
#include "gitcmd/repo.h"

namespace gitcmd {

struct ScanLetters {
  char staged = 0;    // 'A', 'M', 'D', 'T' (type change) or none
  char unstaged = 0;  // 'A' (untracked), 'M', 'D', 'T' or none
  bool conflicted = false;
};

struct WorkTreeScan {
  std::map<std::string, ScanLetters> letters;  // by raw path
  // Paths a default HEAD-to-index / index-to-work-tree diff has a change for (type changes and
  // conflicts included), sorted.
  std::vector<std::string> staged_paths;
  std::vector<std::string> unstaged_paths;
  IndexFile index;
  // Whether an attribute file (".gitattributes") lies in the index or the scanned folders.
  bool attribute_files = false;
};

// Scans the repository's work tree; nullopt when the index holds fewer than `min_entries`
// entries or the repository has something the scan leaves to the library.
std::optional<base::Result<WorkTreeScan>> scan_work_tree(git_repository* repo, size_t min_entries);

// An in-memory index holding every entry (all stages) of the sorted `paths` from the scanned
// index, plus every ".gitattributes" entry (so that attribute lookups through it see what they
// would see through the whole index). With `clear_times` the recorded file times are cleared, so
// the library compares each file's content: this index has no file time of its own by which to
// detect racily clean entries. nullopt when the library refuses an entry.
std::optional<GitPtr<git_index, git_index_free>> in_memory_index(const IndexFile& index,
                                                                  const std::vector<std::string>& paths,
                                                                  bool clear_times);

// The number of worker threads of a scan.
unsigned scan_threads();

}  // namespace gitcmd
