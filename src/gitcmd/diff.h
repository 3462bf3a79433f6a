// Diff information for the review and history views and the assistant: changed-file lists
// with line counts, the two texts of one file, and unified patch texts under a size cap.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "gitcmd/records.h"
#include "gitcmd/repo.h"

namespace gitcmd {

// HEAD against the index (`staged`) and the index against the work tree (`unstaged`).
base::Result<GitDiffSummary> git_diff_summary(const std::string& root);

// The summary of an open repository built from a work-tree scan: the library diffs only the
// changed paths, on several threads; the same answer as the library's whole-repository diffs.
// nullopt when the scan steps aside (see scan.h) or the index has fewer than `min_entries`.
std::optional<base::Result<GitDiffSummary>> scan_diff_summary(git_repository* repo, size_t min_entries);

// git_diff_summary answered by the library's whole-repository diffs alone.
base::Result<GitDiffSummary> library_diff_summary(const std::string& root);

// The two texts of `path` for a side-by-side view: HEAD and index (`staged`), or index and
// work file.
base::Result<GitDiffFile> git_diff_file(const std::string& root, const std::string& path, bool staged);

// The two texts of `path` between two commits (full ids); without `from_sha`, the to-commit's
// first parent (or nothing for a root commit).
base::Result<GitDiffFile> git_diff_commit_file(const std::string& root, const std::string& path,
                                               const std::optional<std::string>& from_sha,
                                               const std::string& to_sha);

// The changed files between two commits (full ids), `fromSha`/`toSha` echoed as sent.
base::Result<GitDiffCommits> git_diff_commits(const std::string& root, const std::string& from_sha,
                                              const std::string& to_sha);

// Patch text of the staged changes / of the unstaged changes of tracked files, cut after the
// line that reaches kPatchCap bytes; kTruncatedNote follows only when a line was left out.
base::Result<std::string> git_staged_diff(const std::string& root);
base::Result<std::string> git_unstaged_diff(const std::string& root);

inline constexpr size_t kPatchCap = 204800;
inline constexpr const char* kTruncatedNote = "\n[diff truncated]\n";

// One GitDiffEntry per changed file with its added/removed line counts, sorted by path bytes.
// `work_side`: the repository whose work tree is the diff's new side (index against work
// tree); nullptr when both sides are stored versions.
std::vector<GitDiffEntry> collect_diff_entries(git_diff* diff, git_repository* work_side = nullptr);

// The diff as patch text under the cap; printing failures as git error text. `work_side` as
// for collect_diff_entries.
base::Result<std::string> diff_to_patch_string(git_diff* diff, git_repository* work_side = nullptr);

// The commit's tree against its first parent's (an empty tree for a root commit or an
// unreadable parent); nullptr when the library fails.
DiffPtr commit_vs_parent_diff(git_repository* repo, const ::git_commit* commit);

// True when the repository's "shallow" file lists `id`: a shallow clone's boundary commit.
bool shallow_boundary(git_repository* repo, const git_oid& id);
// The commit's parent count as the git program reports it: none for a shallow boundary commit.
unsigned parents_as_git_sees(git_repository* repo, const ::git_commit* commit);

}  // namespace gitcmd
