/*
 * Brings libgit2's diffs and status lists into line with index entries flagged skip-worktree or
 * intent-to-add. The diff filter, the status fix-up and the sparse lookup first scan the extended
 * flags and stop early when no entry carries a flag they need. Diffs are filtered by a callback
 * while they are built, whereas status lists are edited in place afterwards. The two index
 * builders leave the source index as it is and fill a fresh one in memory.
 */
#include "gitcmd/index_states.h"

#include <sys/stat.h>

#include <algorithm>

#include "gitcmd/sparse.h"

namespace gitcmd {

IndexMarks index_marks(git_index* index) {
  IndexMarks marks;
  for (size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    uint16_t flags = git_index_get_byindex(index, i)->flags_extended;
    if (flags & GIT_INDEX_ENTRY_SKIP_WORKTREE) marks.skip_worktree = true;
    if (flags & GIT_INDEX_ENTRY_INTENT_TO_ADD) marks.intent_to_add = true;
  }
  return marks;
}

bool entry_marked(git_index* index, const char* path, uint16_t flag) {
  if (!path) return false;
  const git_index_entry* e = git_index_get_bypath(index, path, 0);
  return e && (e->flags_extended & flag);
}

namespace {

int skip_marked(const git_diff*, const git_diff_delta* delta, const char*, void* payload) {
  const auto* filter = static_cast<const MarkedEntryFilter*>(payload);
  const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
  // For libgit2's notify callback, 1 drops this delta and carries on, 0 keeps it; a negative value
  // would abort the whole diff.
  return entry_marked(filter->index, path, filter->flag) ? 1 : 0;
}

}  // namespace

void leave_out_marked(git_diff_options& opts, MarkedEntryFilter& payload) {
  IndexMarks marks = index_marks(payload.index);
  bool present = payload.flag == GIT_INDEX_ENTRY_SKIP_WORKTREE ? marks.skip_worktree : marks.intent_to_add;
  if (!present) return;
  opts.notify_cb = skip_marked;
  // The diff keeps this bare pointer and reads the index and flag through it for each delta.
  opts.payload = &payload;
}

void apply_index_marks(git_index* index, GitStatus& status) {
  if (!index_marks(index).any()) return;
  for (GitFileStatus& f : status.files) {
    if (f.staged == "C") continue;
    const git_index_entry* e = git_index_get_bypath(index, f.path.c_str(), 0);
    if (!e) continue;
    if (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) f.unstaged.reset();
    if (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) {
      f.staged.reset();
      // Staged "A" with unstaged "M" becomes unstaged "A" alone; an unstaged "D" stays "D".
      f.unstaged = f.unstaged == "D" ? "D" : "A";
    }
  }
  // A skip-worktree row that held only an unstaged "D" now has neither state, so it goes.
  status.files.erase(std::remove_if(status.files.begin(), status.files.end(),
                                    [](const GitFileStatus& f) { return !f.staged && !f.unstaged; }),
                     status.files.end());
}

std::vector<std::string> returned_sparse_paths(git_repository* repo, git_index* index) {
  std::vector<std::string> out;
  const char* wd = git_repository_workdir(repo);
  if (!wd || !index_marks(index).skip_worktree || !SparseCheckout::of(repo).present_files_count()) return out;
  for (size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as a file that is
    // present.
    if ((e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) && ::lstat((std::string(wd) + e->path).c_str(), &st) == 0)
      out.emplace_back(e->path);
  }
  return out;
}

base::Result<IndexPtr> index_with_marks_dropped(git_index* index, const std::vector<std::string>& paths) {
  git_index* raw = nullptr;
  if (int rc = git_index_new(&raw); rc < 0) return git_err(rc);
  // Owned before the loop, so an early error return frees the half-filled index.
  IndexPtr copy(raw);
  for (size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    // A shallow copy: the flags can be changed here, but the path still belongs to the source
    // index until git_index_add duplicates it.
    git_index_entry e = *git_index_get_byindex(index, i);
    if ((e.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) && std::binary_search(paths.begin(), paths.end(), std::string(e.path)))
      e.flags_extended &= static_cast<uint16_t>(~GIT_INDEX_ENTRY_SKIP_WORKTREE);
    if (int rc = git_index_add(copy.get(), &e); rc < 0) return git_err(rc);
  }
  return copy;
}

base::Result<IndexPtr> index_without_intent_to_add(git_index* index) {
  git_index* raw = nullptr;
  if (int rc = git_index_new(&raw); rc < 0) return git_err(rc);
  IndexPtr copy(raw);
  for (size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) continue;
    if (int rc = git_index_add(copy.get(), e); rc < 0) return git_err(rc);
  }
  return copy;
}

}  // namespace gitcmd
