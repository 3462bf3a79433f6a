// The added and deleted lines of a page of commits, each against its first parent, as
// `git log --numstat` counts them (no rename detection; a binary file counts as a changed file
// with no lines), made on several threads without the library's per-commit diff: subtrees
// whose ids are equal are skipped, an added or deleted file's lines are counted from its bytes,
// and only a file changed on both sides goes through the library's line diff.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace gitcmd::history {

struct LineCounts {
  uint64_t files = 0;
  uint64_t additions = 0;
  uint64_t deletions = 0;
};

struct CountRequest {
  git_oid commit;
  // A commit of the shallow boundary: compared with no parent at all, its whole tree added.
  bool boundary = false;
};

// The counts of each request, in order; nullopt for one this cannot count as the library's diff
// would (an object that cannot be read, a path an attribute gives a diff driver), which the
// caller then asks the library for. `threads` 0: the machine's share.
std::vector<std::optional<LineCounts>> count_commit_lines(git_repository* repo,
                                                          const std::vector<CountRequest>& requests,
                                                          unsigned threads = 0);

}  // namespace gitcmd::history
