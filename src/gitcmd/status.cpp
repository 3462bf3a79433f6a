#include "gitcmd/status.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/utf8.h"
#include "gitcmd/index_states.h"
#include "gitcmd/program_status.h"
#include "gitcmd/repo.h"
#include "gitcmd/sparse.h"

namespace gitcmd {

namespace {

std::optional<std::string> staged_letter(unsigned flags) {
  if (flags & GIT_STATUS_INDEX_NEW) return "A";
  if (flags & GIT_STATUS_INDEX_MODIFIED) return "M";
  if (flags & GIT_STATUS_INDEX_DELETED) return "D";
  // A file became a link or the other way round: listed with the git program's letter, so that
  // nothing is committed that the panel did not show.
  if (flags & GIT_STATUS_INDEX_TYPECHANGE) return "T";
  return std::nullopt;
}

std::optional<std::string> unstaged_letter(unsigned flags) {
  if (flags & GIT_STATUS_WT_NEW) return "A";
  if (flags & GIT_STATUS_WT_MODIFIED) return "M";
  if (flags & GIT_STATUS_WT_DELETED) return "D";
  if (flags & GIT_STATUS_WT_TYPECHANGE) return "T";
  return std::nullopt;
}

bool special_file(git_repository* repo, const std::string& path) {
  const char* wd = git_repository_workdir(repo);
  struct stat st;
  if (!wd || ::lstat((std::string(wd) + path).c_str(), &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

// Files of a sparse checkout back in the work tree (which the library calls unchanged) with the
// work-tree letter the git program gives them.
base::Status add_returned_sparse_files(git_repository* repo, git_index* index, GitStatus& status) {
  std::vector<std::string> returned = returned_sparse_paths(repo, index);
  if (returned.empty()) return {};
  BASE_TRY(unmarked, index_with_marks_dropped(index, returned));
  LiteralPaths paths(returned);
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  set_literal_pathspec(opts, paths);
  git_diff* raw = nullptr;
  if (int rc = git_diff_index_to_workdir(&raw, repo, unmarked.get(), &opts); rc < 0) return git_err(rc);
  DiffPtr diff(raw);
  for (size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (d->status != GIT_DELTA_MODIFIED && d->status != GIT_DELTA_DELETED) continue;
    const std::string path = d->old_file.path;
    auto it = std::find_if(status.files.begin(), status.files.end(), [&](const GitFileStatus& f) { return f.path == path; });
    if (it == status.files.end()) {
      status.files.emplace_back();
      it = std::prev(status.files.end());
      it->path = path;
    }
    if (it->staged != "C") it->unstaged = d->status == GIT_DELTA_MODIFIED ? "M" : "D";
  }
  return {};
}

GitStatus sorted_program_status(GitStatus status, std::vector<GitFileStatus> files) {
  status.files = std::move(files);
  std::stable_sort(status.files.begin(), status.files.end(),
                   [](const GitFileStatus& a, const GitFileStatus& b) { return a.path < b.path; });
  return status;
}

base::Result<GitStatus> from_library(git_repository* repo, const std::string& root) {
  GitStatus status;
  status.empty_repo = !has_head(repo);

  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc < 0) {
    std::string message = git_last_message();
    if (message.find("permission") != std::string::npos) {
      clear_git_error();
      return base::Err("permission denied: " + root);
    }
    // A split index (`git update-index --split-index`) is beyond the library: the git program
    // reads it.
    if (message.find("unsupported mandatory extension: 'link'") != std::string::npos) {
      clear_git_error();
      BASE_TRY(files, program_status_files(root));
      return sorted_program_status(std::move(status), std::move(files));
    }
    return git_err(rc);
  }
  StatusListPtr list(raw);

  for (size_t i = 0, n = git_status_list_entrycount(list.get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    const git_diff_delta* delta = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (!delta || !delta->old_file.path) continue;
    std::string_view raw_path = delta->old_file.path;
    GitFileStatus file;
    file.path = std::string(raw_path);
    if (e->status & GIT_STATUS_CONFLICTED) {
      file.staged = "C";
      file.unstaged = "C";
    } else {
      file.staged = staged_letter(e->status);
      file.unstaged = unstaged_letter(e->status);
    }
    // The library reads a tracked file replaced by a named pipe, socket or device as deleted;
    // the git program lists it as modified.
    if (file.unstaged == "D" && special_file(repo, file.path)) file.unstaged = "M";
    if (!file.staged && !file.unstaged) continue;
    status.files.push_back(std::move(file));
  }
  // The status list's own index: sparse and intent-to-add entries read as git shows them.
  BASE_TRY(index, open_index(repo));
  if (!status.files.empty()) apply_index_marks(index.get(), status);
  BASE_CHECK(add_returned_sparse_files(repo, index.get(), status));
  // Ignore rules that only the index holds (outside a sparse checkout's patterns) decide which
  // untracked files the git program lists; the library reads rules from the work tree alone.
  if (ignore_files_only_in_index(repo, index.get()))
    if (auto files = program_status_files(root); files.ok()) return sorted_program_status(std::move(status), std::move(*files));
  std::stable_sort(status.files.begin(), status.files.end(),
                   [](const GitFileStatus& a, const GitFileStatus& b) { return a.path < b.path; });
  return status;
}

base::Result<GitStatus> status_of(const std::string& root, bool may_scan) {
  BASE_TRY(opened, open_repo(root));
  if (!opened) {
    GitStatus status;
    status.not_a_repo = true;
    return status;
  }
  if (may_scan)
    if (auto scanned = scan_status(opened->get(), kScanMinEntries)) return std::move(*scanned);
  return from_library(opened->get(), root);
}

}  // namespace

base::Result<GitStatus> git_status(const std::string& root) { return status_of(root, true); }

base::Result<GitStatus> library_status(const std::string& root) { return status_of(root, false); }

}  // namespace gitcmd
