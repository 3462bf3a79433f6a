// What the git program knows of a sparse checkout and the library does not: which paths its
// patterns (`.git/info/sparse-checkout`) leave in the work tree, and when a skip-worktree entry
// counts as an ordinary one again. The file is read as untrusted input: any regular file of
// bounded size, parsed with the ignore-file syntax, as the git program parses it in both of its
// modes (cone patterns are ordinary patterns with the same meaning).
#pragma once

#include <git2.h>

#include <string>
#include <string_view>

#include "walk/glob.h"

namespace gitcmd {

class SparseCheckout {
 public:
  // The sparse state of `repo` as its configuration and pattern file stand now.
  static SparseCheckout of(git_repository* repo);

  // core.sparseCheckout is on.
  bool enabled() const { return enabled_; }
  // Whether `path` (repository-relative, "/" separators) lies inside the patterns: true when
  // sparse checkout is off or its pattern file cannot be read (the git program then applies
  // no patterns either).
  bool includes(std::string_view path) const;
  // A skip-worktree entry whose file is present in the work tree is compared like any other:
  // the git program drops the mark on reading the index, unless told to expect such files.
  bool present_files_count() const { return enabled_ && !expect_files_outside_; }

 private:
  bool enabled_ = false;
  bool expect_files_outside_ = false;
  bool have_patterns_ = false;
  walk::GlobList patterns_;
};

// Whether the index holds a skip-worktree ".gitignore" whose file is absent from the work tree:
// the git program applies the index's copy of it, the library applies nothing.
bool ignore_files_only_in_index(git_repository* repo, git_index* index);

// The text of the git program's refusal to update an index entry outside the patterns.
std::string outside_sparse_refusal(const std::string& path);

}  // namespace gitcmd
