// Index entries that the git program does not compare the ordinary way: skip-worktree entries
// of a sparse checkout (never compared with the work tree: their files are meant to be absent)
// and intent-to-add entries (`git add -N`: a new file that is not staged yet). The library
// reports the first as deleted and the second as staged; these helpers let the commands show
// and commit what the git program shows and commits.
#pragma once

#include <git2.h>

#include <string>
#include <vector>

#include "base/result.h"
#include "gitcmd/repo.h"
#include "gitcmd/records.h"

namespace gitcmd {

struct IndexMarks {
  bool skip_worktree = false;
  bool intent_to_add = false;
  bool any() const { return skip_worktree || intent_to_add; }
};

// Which of the two kinds the index holds at all (one pass over its entries).
IndexMarks index_marks(git_index* index);

// The stage-0 entry of `path` carries the flag (GIT_INDEX_ENTRY_SKIP_WORKTREE or
// GIT_INDEX_ENTRY_INTENT_TO_ADD).
bool entry_marked(git_index* index, const char* path, uint16_t flag);

// Diff options that leave out every change of an entry carrying `flag`: skip-worktree entries
// from an index-to-work-tree diff, intent-to-add entries from a tree-to-index diff. `payload`
// must outlive the diff; nothing is set when the index holds no such entry.
struct MarkedEntryFilter {
  git_index* index = nullptr;
  uint16_t flag = 0;
};
void leave_out_marked(git_diff_options& opts, MarkedEntryFilter& payload);

// Adjusts a status list to the git program's view: a skip-worktree entry has no work-tree
// change, an intent-to-add entry is not staged and shows as added (or deleted) in the work tree.
void apply_index_marks(git_index* index, GitStatus& status);

// The skip-worktree entries whose files are back in the work tree of a sparse checkout: the git
// program drops their mark on reading the index (unless told to expect such files) and compares
// them like any other, where the library calls them unchanged.
std::vector<std::string> returned_sparse_paths(git_repository* repo, git_index* index);

// An in-memory copy of `index` with the skip-worktree mark of `paths` (sorted) dropped.
base::Result<IndexPtr> index_with_marks_dropped(git_index* index, const std::vector<std::string>& paths);

// An in-memory copy of `index` without its intent-to-add entries, for writing the tree of a
// commit (the git program leaves them out of it).
base::Result<IndexPtr> index_without_intent_to_add(git_index* index);

}  // namespace gitcmd
