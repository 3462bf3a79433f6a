#include "gitcmd/diff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <git2/sys/repository.h>

#include "base/read_fd.h"
#include "base/utf8.h"
#include "gitcmd/filter_drivers.h"
#include "gitcmd/index_states.h"
#include "gitcmd/scan.h"
#include "gitcmd/status.h"
#include "gitcmd/text_util.h"

namespace gitcmd {

namespace {

// HEAD's tree (no tree before the first commit) against the index.
// An intent-to-add entry is not staged, as the git program shows it.
base::Result<DiffPtr> staged_diff(git_repository* repo, git_index* index) {
  BASE_TRY(tree, head_tree_or_none(repo));
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  MarkedEntryFilter intent_to_add{index, GIT_INDEX_ENTRY_INTENT_TO_ADD};
  leave_out_marked(opts, intent_to_add);
  git_diff* diff = nullptr;
  if (int rc = git_diff_tree_to_index(&diff, repo, tree.get(), index, &opts); rc < 0) return git_err(rc);
  return DiffPtr(diff);
}

// Skip-worktree entries of a sparse checkout are not compared with the work tree while their
// files are absent.
base::Result<DiffPtr> unstaged_diff(git_repository* repo, git_index* index) {
  IndexPtr unmarked;
  if (auto returned = returned_sparse_paths(repo, index); !returned.empty()) {
    BASE_TRY(copy, index_with_marks_dropped(index, returned));
    unmarked = std::move(copy);
    index = unmarked.get();
  }
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  MarkedEntryFilter sparse{index, GIT_INDEX_ENTRY_SKIP_WORKTREE};
  leave_out_marked(opts, sparse);
  git_diff* diff = nullptr;
  if (int rc = git_diff_index_to_workdir(&diff, repo, index, &opts); rc < 0) return git_err(rc);
  return DiffPtr(diff);
}

// An intent-to-add file's work-tree change is its addition.
void mark_intent_to_add_added(git_index* index, std::vector<GitDiffEntry>& entries) {
  if (!index_marks(index).intent_to_add) return;
  for (GitDiffEntry& e : entries)
    if (e.status == "M" && entry_marked(index, e.path.c_str(), GIT_INDEX_ENTRY_INTENT_TO_ADD)) e.status = "A";
}

std::string delta_path(const git_diff_delta* d) {
  return path_text(d->new_file.path ? d->new_file.path : d->old_file.path);
}

// The letter of the first change whose path is `path`; "M" when none is.
// The two file modes of `path`'s change when they differ (the executable bit, say), else none.
std::optional<std::pair<uint32_t, uint32_t>> mode_change(git_diff* diff, const std::string& path) {
  for (size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    if (delta_path(d) != path) continue;
    if (d->old_file.mode && d->new_file.mode && d->old_file.mode != d->new_file.mode)
      return std::pair<uint32_t, uint32_t>{d->old_file.mode, d->new_file.mode};
    return std::nullopt;
  }
  return std::nullopt;
}

std::string change_letter(git_diff* diff, const std::string& path) {
  for (size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    if (delta_path(d) == path) return delta_letter(d->status);
  }
  return "M";
}

base::Result<TreePtr> tree_of(const ::git_commit* commit) {
  git_tree* tree = nullptr;
  if (int rc = git_commit_tree(&tree, commit); rc < 0) return git_err(rc);
  return TreePtr(tree);
}

base::Result<DiffPtr> tree_diff(git_repository* repo, git_tree* from, git_tree* to) {
  git_diff* diff = nullptr;
  if (int rc = git_diff_tree_to_tree(&diff, repo, from, to, nullptr); rc < 0) return git_err(rc);
  return DiffPtr(diff);
}

// The patch text under the cap, and whether a line had to be left out: a patch that ends exactly
// at the cap, or with the line that crossed it, is whole and carries no note.
struct CappedPatch {
  std::string text;
  bool cut = false;
};

int append_patch_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto* capped = static_cast<CappedPatch*>(payload);
  std::string* out = &capped->text;
  if (out->size() >= kPatchCap) {
    capped->cut = true;
    return 0;
  }
  switch (line->origin) {
    case GIT_DIFF_LINE_ADDITION: out->push_back('+'); break;
    case GIT_DIFF_LINE_DELETION: out->push_back('-'); break;
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL: break;
    default: out->push_back(' '); break;
  }
  out->append(line->content, line->content_len);
  return 0;
}

}  // namespace

namespace {

// libgit2 1.5 aborts the whole process ("free(): invalid pointer") inside its patch code for a
// work side that is empty after its filters ran: a file that is empty while a line-ending
// conversion applies to it, an empty file that replaced a link, and a file whose clean filter
// driver prints nothing (a comment stripper over a file of comments). No test can tell those
// apart beforehand with certainty, so such work sides are kept away from that code: an empty
// work file is compared as the empty buffer it is, and a file with a filter driver in the form
// its driver gives, made here and handed over as a buffer.
struct WorkSide {
  enum Kind { kLibrary, kBuffer, kUnreadable } kind = kLibrary;
  std::string bytes;
};

WorkSide work_side_of(git_repository* work_side, const git_diff_delta* d) {
  WorkSide out;
  if (!work_side || d->status == GIT_DELTA_DELETED || !d->new_file.path) return out;
  const char* workdir = git_repository_workdir(work_side);
  if (!workdir) return out;
  struct stat st;
  std::string full = std::string(workdir) + d->new_file.path;
  if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  if (st.st_size == 0) {
    out.kind = WorkSide::kBuffer;
    return out;
  }
  if (!has_filter_driver(work_side, d->new_file.path)) return out;
  auto read = read_work_version(work_side, d->new_file.path);
  if (!read || !read->bytes || read->link || read->special) {
    clear_git_error();
    out.kind = WorkSide::kUnreadable;
    return out;
  }
  auto cleaned = to_stored_form(work_side, d->new_file.path, *read->bytes);
  if (!cleaned) {
    clear_git_error();
    out.kind = WorkSide::kUnreadable;
    return out;
  }
  out.kind = WorkSide::kBuffer;
  out.bytes = std::move(*cleaned);
  return out;
}

// The patch of change `i`; nullptr (with the library's error cleared) when none can be made.
// The patch points into `work.bytes`, which must outlive it.
PatchPtr patch_of(git_diff* diff, size_t i, git_repository* work_side, WorkSide& work) {
  const git_diff_delta* d = git_diff_get_delta(diff, i);
  git_patch* raw = nullptr;
  work = work_side_of(work_side, d);
  if (work.kind == WorkSide::kUnreadable) return PatchPtr();
  if (work.kind == WorkSide::kLibrary) {
    if (git_patch_from_diff(&raw, diff, i) < 0) clear_git_error();
    return PatchPtr(raw);
  }
  BlobPtr old_blob;
  if (d->status != GIT_DELTA_ADDED && d->status != GIT_DELTA_UNTRACKED) {
    git_blob* blob = nullptr;
    if (git_blob_lookup(&blob, work_side, &d->old_file.id) < 0) {
      clear_git_error();
      return PatchPtr();
    }
    old_blob.reset(blob);
  }
  if (git_patch_from_blob_and_buffer(&raw, old_blob.get(), d->old_file.path, work.bytes.data(), work.bytes.size(),
                                     d->new_file.path, nullptr) < 0)
    clear_git_error();
  return PatchPtr(raw);
}

}  // namespace

std::vector<GitDiffEntry> collect_diff_entries(git_diff* diff, git_repository* work_side) {
  std::vector<GitDiffEntry> entries;
  size_t n = git_diff_num_deltas(diff);
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    GitDiffEntry entry;
    entry.path = delta_path(d);
    entry.status = delta_letter(d->status);
    WorkSide work;
    if (PatchPtr patch = patch_of(diff, i, work_side, work)) {
      size_t adds = 0, dels = 0;
      if (git_patch_line_stats(nullptr, &adds, &dels, patch.get()) == 0) {
        entry.additions = adds;
        entry.deletions = dels;
      } else {
        clear_git_error();
        entry.counts_unknown = true;
      }
    } else {
      entry.counts_unknown = true;
    }
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const GitDiffEntry& a, const GitDiffEntry& b) { return a.path < b.path; });
  return entries;
}

base::Result<std::string> diff_to_patch_string(git_diff* diff, git_repository* work_side) {
  CappedPatch out;
  for (size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
    // Printed change by change, so that one change the library cannot make a patch of costs
    // only its own lines.
    WorkSide work;
    PatchPtr patch = patch_of(diff, i, work_side, work);
    if (!patch) continue;
    if (int rc = git_patch_print(patch.get(), append_patch_line, &out); rc < 0) return git_err(rc);
  }
  if (out.cut) out.text += kTruncatedNote;
  return blob_text(out.text);
}

// The git program sees a commit the shallow file lists without parents (their objects are not
// there, or were fetched since without deepening it); the library knows nothing of that file.
bool shallow_boundary(git_repository* repo, const git_oid& id) {
  if (!git_repository_is_shallow(repo)) {
    clear_git_error();
    return false;
  }
  // The boundary belongs to the repository, not to one linked work tree.
  std::string path = std::string(git_repository_commondir(repo)) + "shallow";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && base::read_to_end(fd, text) == 0;
  ::close(fd);
  if (!ok) return false;
  const std::string hex = oid_text(id);
  for (size_t at = text.find(hex); at != std::string::npos; at = text.find(hex, at + 1))
    if ((at == 0 || text[at - 1] == '\n') &&
        (at + hex.size() == text.size() || text[at + hex.size()] == '\n' || text[at + hex.size()] == '\r'))
      return true;
  return false;
}

unsigned parents_as_git_sees(git_repository* repo, const ::git_commit* commit) {
  unsigned n = git_commit_parentcount(commit);
  return n > 0 && shallow_boundary(repo, *git_commit_id(commit)) ? 0 : n;
}

DiffPtr commit_vs_parent_diff(git_repository* repo, const ::git_commit* commit) {
  auto tree = tree_of(commit);
  if (!tree) return DiffPtr();
  TreePtr parent_tree;
  if (parents_as_git_sees(repo, commit) > 0) {
    ::git_commit* parent = nullptr;
    if (git_commit_parent(&parent, commit, 0) == 0) {
      CommitPtr owned(parent);
      if (auto t = tree_of(parent)) parent_tree = std::move(*t);
    } else {
      clear_git_error();
    }
  }
  auto diff = tree_diff(repo, parent_tree.get(), tree->get());
  if (!diff) return DiffPtr();
  return std::move(*diff);
}

base::Result<std::string> git_staged_diff(const std::string& root) {
  BASE_TRY(repo, open_repo_required(root));
  BASE_TRY(index, open_index(repo.get()));
  BASE_TRY(diff, staged_diff(repo.get(), index.get()));
  return diff_to_patch_string(diff.get());
}

base::Result<std::string> git_unstaged_diff(const std::string& root) {
  BASE_TRY(repo, open_repo_required(root));
  BASE_TRY(index, open_index(repo.get()));
  BASE_TRY(diff, unstaged_diff(repo.get(), index.get()));
  return diff_to_patch_string(diff.get(), repo.get());
}

namespace {

// True when nothing can give a path an attribute or a content filter: no attribute file in the
// index, the work tree, the repository, the user's or the system's configuration, and no
// line-ending conversion configured. A file's content is then compared as its raw bytes with
// the default diff driver, and line counts can be made from the bytes directly.
bool attributes_cannot_apply(git_repository* repo, const WorkTreeScan& scan) {
  if (scan.attribute_files || attribute_files_outside_tree(repo)) return false;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    clear_git_error();
    return false;
  }
  ConfigPtr cfg(raw);
  for (const char* name : {"core.attributesfile", "core.eol"}) {
    git_config_entry* entry = nullptr;
    if (git_config_get_entry(&entry, cfg.get(), name) == 0) {
      git_config_entry_free(entry);
      return false;
    }
    clear_git_error();
  }
  int autocrlf = 0;
  if (git_config_get_bool(&autocrlf, cfg.get(), "core.autocrlf") < 0) {
    git_config_entry* entry = nullptr;
    bool set = git_config_get_entry(&entry, cfg.get(), "core.autocrlf") == 0;
    if (entry) git_config_entry_free(entry);
    clear_git_error();
    if (set) return false;  // "input" or an unreadable value
  } else if (autocrlf) {
    return false;
  }
  return true;
}

// Line counts of the index-to-work-tree changes of `diff` made from the raw bytes (stored
// version against the work file) on several threads. Only for the plain kinds of change
// (added, deleted, modified, once per path); nullopt otherwise or when a version cannot be read.
std::optional<std::vector<GitDiffEntry>> raw_line_counts(git_repository* repo, git_diff* diff) {
  const size_t n = git_diff_num_deltas(diff);
  std::vector<GitDiffEntry> entries(n);
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    if (d->status != GIT_DELTA_ADDED && d->status != GIT_DELTA_DELETED && d->status != GIT_DELTA_MODIFIED)
      return std::nullopt;
    if (i > 0 && std::strcmp(d->new_file.path, git_diff_get_delta(diff, i - 1)->new_file.path) == 0)
      return std::nullopt;
    entries[i].path = delta_path(d);
    entries[i].status = delta_letter(d->status);
  }
  const std::string workdir = git_repository_workdir(repo);
  const char* gitdir = git_repository_path(repo);
  unsigned threads = static_cast<unsigned>(std::min<size_t>(scan_threads(), (n + 63) / 64));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto run = [&] {
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, gitdir) < 0) {
      failed = true;
      return;
    }
    RepoPtr own(raw);
    for (size_t i; (i = next.fetch_add(1)) < n && !failed;) {
      const git_diff_delta* d = git_diff_get_delta(diff, i);
      BlobPtr old_blob;
      if (d->status != GIT_DELTA_ADDED) {
        git_blob* blob = nullptr;
        if (git_blob_lookup(&blob, own.get(), &d->old_file.id) < 0) {
          failed = true;
          return;
        }
        old_blob.reset(blob);
      }
      std::string work;
      if (d->status != GIT_DELTA_DELETED) {
        std::string full = workdir + d->new_file.path;
        if ((d->new_file.mode & 0170000) == 0120000) {
          work.resize(4096);
          ssize_t len = ::readlink(full.c_str(), work.data(), work.size());
          if (len < 0 || static_cast<size_t>(len) >= work.size()) {
            failed = true;
            return;
          }
          work.resize(static_cast<size_t>(len));
        } else {
          int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
          if (fd < 0) {
            failed = true;
            return;
          }
          if (base::read_to_end(fd, work) != 0) failed = true;
          ::close(fd);
        }
      }
      std::string_view old_bytes = old_blob ? blob_bytes(old_blob.get()) : std::string_view();
      git_patch* patch = nullptr;
      if (git_patch_from_buffers(&patch, old_bytes.data(), old_bytes.size(), d->old_file.path, work.data(),
                                 work.size(), d->new_file.path, nullptr) < 0) {
        failed = true;
        return;
      }
      PatchPtr owned(patch);
      size_t adds = 0, dels = 0;
      git_patch_line_stats(nullptr, &adds, &dels, patch);
      entries[i].additions = adds;
      entries[i].deletions = dels;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (auto& th : pool) th.join();
  if (failed) {
    clear_git_error();
    return std::nullopt;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const GitDiffEntry& a, const GitDiffEntry& b) { return a.path < b.path; });
  return entries;
}

base::Result<GitDiffSummary> summary_from_library(git_repository* repo, const std::string& root) {
  // open_index gives a split index its own sentence instead of the library's raw text.
  auto opened = open_index(repo);
  if (!opened) {
    if (opened.error() != kSplitIndexText && opened.error().find("permission") != std::string::npos)
      return base::Err("permission denied: " + root);
    return opened.err();
  }
  IndexPtr index = std::move(*opened);
  GitDiffSummary summary;
  {
    BASE_TRY(diff, staged_diff(repo, index.get()));
    summary.staged = collect_diff_entries(diff.get());
  }
  BASE_TRY(diff, unstaged_diff(repo, index.get()));
  summary.unstaged = collect_diff_entries(diff.get(), repo);
  mark_intent_to_add_added(index.get(), summary.unstaged);
  return summary;
}

base::Result<GitDiffSummary> summary_of(const std::string& root, bool may_scan) {
  BASE_TRY(repo, open_repo_required(root));
  if (may_scan)
    if (auto scanned = scan_diff_summary(repo.get(), kScanMinEntries)) return std::move(*scanned);
  return summary_from_library(repo.get(), root);
}

// The one line the git program shows for a submodule's version.
std::string subproject_text(const git_oid& id, bool dirty) {
  return "Subproject commit " + oid_text(id) + (dirty ? "-dirty" : "") + "\n";
}

// The submodule checked out at `path`: its HEAD commit, "-dirty" when its tracked files have
// changes, as the git program's diff shows it; "" when there is no repository there.
std::string work_subproject_text(git_repository* repo, const std::string& path) {
  auto dir = confined_work_path(repo, path, false);
  if (!dir) return "";
  auto opened = open_repo(*dir);
  if (!opened || !*opened) {
    clear_git_error();
    return "";
  }
  git_repository* sub = (*opened)->get();
  git_oid head;
  if (git_reference_name_to_id(&head, sub, "HEAD") < 0) {
    clear_git_error();
    return "";
  }
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* raw = nullptr;
  bool dirty = false;
  if (git_status_list_new(&raw, sub, &opts) == 0) {
    StatusListPtr list(raw);
    dirty = git_status_list_entrycount(list.get()) > 0;
  } else {
    clear_git_error();
  }
  return subproject_text(head, dirty);
}

// The mode and id of `path` in HEAD's tree; mode 0 when absent.
std::pair<uint32_t, git_oid> head_entry(git_repository* repo, const std::string& path) {
  auto tree = head_tree_or_none(repo);
  if (!tree || !*tree) {
    clear_git_error();
    return {0, {}};
  }
  git_tree_entry* raw = nullptr;
  if (git_tree_entry_bypath(&raw, tree->get(), path.c_str()) < 0) {
    clear_git_error();
    return {0, {}};
  }
  TreeEntryPtr entry(raw);
  return {git_tree_entry_filemode(entry.get()), *git_tree_entry_id(entry.get())};
}

// The texts of a submodule (a commit entry in HEAD or in the index) as the git program's diff
// shows them; nullopt when neither side is one.
std::optional<std::pair<std::string, std::string>> subproject_texts(git_repository* repo, git_index* index,
                                                                    const std::string& path, bool staged) {
  const git_index_entry* ie = git_index_get_bypath(index, path.c_str(), 0);
  bool index_commit = ie && ie->mode == GIT_FILEMODE_COMMIT;
  if (!staged) {
    if (!index_commit) return std::nullopt;
    return std::make_pair(subproject_text(ie->id, false), work_subproject_text(repo, path));
  }
  auto [head_mode, head_id] = head_entry(repo, path);
  bool head_commit_entry = head_mode == GIT_FILEMODE_COMMIT;
  if (!index_commit && !head_commit_entry) return std::nullopt;
  std::string original, modified;
  if (head_commit_entry) original = subproject_text(head_id, false);
  else if (auto t = read_head_blob(repo, path)) original = std::move(*t);
  if (index_commit) modified = subproject_text(ie->id, false);
  else if (auto t = read_index_blob(repo, path)) modified = std::move(*t);
  clear_git_error();
  return std::make_pair(std::move(original), std::move(modified));
}

}  // namespace

std::optional<base::Result<GitDiffSummary>> scan_diff_summary(git_repository* repo, size_t min_entries) {
  auto scanned = scan_work_tree(repo, min_entries);
  if (!scanned) return std::nullopt;
  if (!*scanned) return base::Result<GitDiffSummary>(scanned->err());
  const WorkTreeScan& scan = **scanned;
  GitDiffSummary summary;

  // Staged: HEAD (or no tree) against the changed paths' index entries.
  {
    auto index = in_memory_index(scan.index, scan.staged_paths, false);
    if (!index) {
      clear_git_error();
      return std::nullopt;
    }
    auto tree = head_tree_or_none(repo);
    if (!tree) return base::Result<GitDiffSummary>(tree.err());
    LiteralPaths paths(scan.staged_paths);
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    set_literal_pathspec(opts, paths);
    git_diff* diff = nullptr;
    if (!scan.staged_paths.empty()) {
      if (int rc = git_diff_tree_to_index(&diff, repo, tree->get(), index->get(), &opts); rc < 0)
        return base::Result<GitDiffSummary>(git_err(rc));
      DiffPtr owned(diff);
      summary.staged = collect_diff_entries(diff);
    }
  }

  // Unstaged: the changed paths alone. The patches are made on this one thread: the library
  // maps each file it reads, and unmapping on many threads at once costs more than it saves.
  if (!scan.unstaged_paths.empty()) {
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, git_repository_path(repo)) < 0) {
      clear_git_error();
      return std::nullopt;
    }
    RepoPtr own(raw);
    auto index = in_memory_index(scan.index, scan.unstaged_paths, true);
    if (!index) {
      clear_git_error();
      return std::nullopt;
    }
    // Attribute lookups read the repository's index: this small one holds the attribute files
    // too, and spares a second load of the whole index.
    git_repository_set_index(own.get(), index->get());
    LiteralPaths paths(scan.unstaged_paths);
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    set_literal_pathspec(opts, paths);
    git_diff* diff = nullptr;
    if (int rc = git_diff_index_to_workdir(&diff, own.get(), index->get(), &opts); rc < 0)
      return base::Result<GitDiffSummary>(git_err(rc));
    DiffPtr owned(diff);
    std::optional<std::vector<GitDiffEntry>> counted;
    if (attributes_cannot_apply(repo, scan)) counted = raw_line_counts(own.get(), diff);
    summary.unstaged = counted ? std::move(*counted) : collect_diff_entries(diff, own.get());
  }
  return base::Result<GitDiffSummary>(std::move(summary));
}

base::Result<GitDiffSummary> git_diff_summary(const std::string& root) { return summary_of(root, true); }

base::Result<GitDiffSummary> library_diff_summary(const std::string& root) { return summary_of(root, false); }

namespace {

// Whether a decoded text holds U+FFFD: only then can its bytes have failed to decode.
bool holds_replacement(std::string_view text) { return text.find("\xEF\xBF\xBD") != std::string_view::npos; }

}  // namespace

base::Result<GitDiffFile> git_diff_file(const std::string& root, const std::string& path, bool staged) {
  BASE_TRY(repo, open_repo_for_path(root, path));
  git_repository* r = repo.get();
  const std::string& p = path;
  BASE_TRY(index, open_index(r));
  GitDiffFile file;
  file.path = p;
  {
    base::Result<DiffPtr> diff = staged ? staged_diff(r, index.get()) : unstaged_diff(r, index.get());
    if (!diff) return diff.err();
    file.status = change_letter(diff->get(), p);
    file.modes = mode_change(diff->get(), p);
    if (!staged && file.status == "M" && entry_marked(index.get(), p.c_str(), GIT_INDEX_ENTRY_INTENT_TO_ADD))
      file.status = "A";
  }
  if (staged) {
    if (const git_index_entry* e = git_index_get_bypath(index.get(), p.c_str(), 0)) {
      file.staged_blob = oid_text(e->id);
      file.staged_mode = e->mode;
    }
  }
  // A submodule is a folder with a repository of its own, never a file to read.
  if (auto texts = subproject_texts(r, index.get(), p, staged)) {
    file.original = std::move(texts->first);
    file.modified = std::move(texts->second);
    return file;
  }
  if (staged) {
    file.is_binary = is_head_blob_binary(r, p) || is_index_blob_binary(r, p);
    if (!file.is_binary) {
      BASE_TRY(original, read_head_blob(r, p));
      BASE_TRY(modified, read_index_blob(r, p));
      file.original = std::move(original);
      file.modified = std::move(modified);
      file.line_endings_changed = line_breaks_differ(file.original, file.modified);
      file.not_utf8 = (holds_replacement(file.original) && is_head_blob_not_utf8(r, p)) ||
                      (holds_replacement(file.modified) && is_index_blob_not_utf8(r, p));
    }
    return file;
  }
  BASE_CHECK(workdir_of(r));
  // A link is compared by its target text, as the git program shows it: never by the content
  // of the file it points to.
  BASE_TRY(work, read_work_for_command(r, p));
  // The library takes a named pipe or device for a deleted file; the git program calls it
  // modified, and so does this view (its content is never read).
  if (work.special && file.status == "D") file.status = "M";
  std::string bytes = work.bytes.value_or("");
  // The git program compares a filtered file (a clean filter driver) in its cleaned form.
  bool driver = work.bytes && !work.link && has_filter_driver(r, p);
  if (driver) {
    BASE_TRY(cleaned, to_stored_form(r, p, bytes));
    bytes = std::move(cleaned);
  } else if (work.bytes && !work.link && has_ident(r, p)) {
    // An expanded "$Id: ... $" is no change to git: it compares the collapsed form.
    bytes = collapse_idents(bytes);
  }
  file.is_binary = looks_binary(bytes) || is_index_blob_binary(r, p);
  if (!file.is_binary) {
    BASE_TRY(original, read_index_blob(r, p));
    file.original = std::move(original);
    // Line breaks are compared as git compares them: the work file in the form the index would
    // record (an LF index line is no change from its CRLF work line under `core.autocrlf`).
    if (driver || work.link || !work.bytes) {
      file.line_endings_changed = line_breaks_differ(file.original, bytes);
    } else if (line_breaks_differ(file.original, bytes)) {
      BASE_TRY(stored, to_stored_form(r, p, bytes));
      file.line_endings_changed = line_breaks_differ(file.original, stored);
    }
    file.modified = blob_text(bytes);
    file.not_utf8 = (holds_replacement(file.original) && is_index_blob_not_utf8(r, p)) || !base::is_valid_utf8(bytes);
  }
  return file;
}

namespace {

constexpr const char* kNotInPartialClone =
    "this file's contents at this commit are not in this partial clone — the git program fetches them "
    "when it needs them (e.g. `git show` in the integrated terminal)";

// A partial clone (`--filter`) leaves versions on the server that its history still names.
bool is_partial_clone(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    clear_git_error();
    return false;
  }
  ConfigPtr cfg(raw);
  git_config_entry* entry = nullptr;
  if (git_config_get_entry(&entry, cfg.get(), "extensions.partialclone") == 0) {
    git_config_entry_free(entry);
    return true;
  }
  clear_git_error();
  bool promisor = false;
  git_config_iterator* it = nullptr;
  if (git_config_iterator_glob_new(&it, cfg.get(), "^remote\\..*\\.promisor$") == 0) {
    git_config_entry* e = nullptr;
    while (!promisor && git_config_next(&e, it) == 0) {
      int on = 0;
      promisor = git_config_parse_bool(&on, e->value) == 0 && on;
    }
    git_config_iterator_free(it);
  }
  clear_git_error();
  return promisor;
}

// Whether `path` is a file of `tree` whose content the object database does not hold.
bool blob_absent(git_repository* repo, git_tree* tree, const std::string& path) {
  if (!tree) return false;
  git_tree_entry* raw = nullptr;
  if (git_tree_entry_bypath(&raw, tree, path.c_str()) < 0) {
    clear_git_error();
    return false;
  }
  TreeEntryPtr entry(raw);
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return false;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) {
    clear_git_error();
    return false;
  }
  bool absent = !git_odb_exists(odb, git_tree_entry_id(entry.get()));
  git_odb_free(odb);
  return absent;
}

}  // namespace

base::Result<GitDiffFile> git_diff_commit_file(const std::string& root, const std::string& path,
                                               const std::optional<std::string>& from_sha,
                                               const std::string& to_sha) {
  BASE_TRY(repo, open_repo_for_path(root, path));
  git_repository* r = repo.get();
  const std::string& p = path;
  BASE_TRY(to_commit, lookup_commit_sha(r, to_sha));
  BASE_TRY(to_tree, tree_of(to_commit.get()));
  TreePtr from_tree;
  if (!from_sha) {
    if (parents_as_git_sees(r, to_commit.get()) > 0) {
      ::git_commit* parent = nullptr;
      if (int rc = git_commit_parent(&parent, to_commit.get(), 0); rc < 0) return git_err(rc);
      CommitPtr owned(parent);
      BASE_TRY(t, tree_of(parent));
      from_tree = std::move(t);
    }
  } else {
    BASE_TRY(from_commit, lookup_commit_sha(r, *from_sha));
    BASE_TRY(t, tree_of(from_commit.get()));
    from_tree = std::move(t);
  }
  GitDiffFile file;
  file.path = p;
  {
    BASE_TRY(diff, tree_diff(r, from_tree.get(), to_tree.get()));
    file.status = change_letter(diff.get(), p);
    file.modes = mode_change(diff.get(), p);
  }
  if ((blob_absent(r, from_tree.get(), p) || blob_absent(r, to_tree.get(), p)) && is_partial_clone(r))
    return base::Err(kNotInPartialClone);
  file.is_binary = (from_tree && is_tree_blob_binary(r, from_tree.get(), p)) || is_tree_blob_binary(r, to_tree.get(), p);
  if (!file.is_binary) {
    if (from_tree) {
      BASE_TRY(original, read_tree_blob(r, from_tree.get(), p));
      file.original = std::move(original);
    }
    BASE_TRY(modified, read_tree_blob(r, to_tree.get(), p));
    file.modified = std::move(modified);
    file.line_endings_changed = line_breaks_differ(file.original, file.modified);
    file.not_utf8 = (holds_replacement(file.original) && is_tree_blob_not_utf8(r, from_tree.get(), p)) ||
                    (holds_replacement(file.modified) && is_tree_blob_not_utf8(r, to_tree.get(), p));
  }
  return file;
}

base::Result<GitDiffCommits> git_diff_commits(const std::string& root, const std::string& from_sha,
                                              const std::string& to_sha) {
  BASE_TRY(repo, open_repo_required(root));
  git_repository* r = repo.get();
  BASE_CHECK(parse_commit_sha(from_sha));
  BASE_CHECK(parse_commit_sha(to_sha));
  BASE_TRY(from_commit, lookup_commit_sha(r, from_sha));
  BASE_TRY(to_commit, lookup_commit_sha(r, to_sha));
  BASE_TRY(from_tree, tree_of(from_commit.get()));
  BASE_TRY(to_tree, tree_of(to_commit.get()));
  BASE_TRY(diff, tree_diff(r, from_tree.get(), to_tree.get()));
  GitDiffCommits out;
  out.from_sha = from_sha;
  out.to_sha = to_sha;
  out.files = collect_diff_entries(diff.get());
  return out;
}

}  // namespace gitcmd
