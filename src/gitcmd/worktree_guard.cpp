/*
 * Finds symbolic links that stand in the work tree where a path needs a folder or a regular file,
 * and either refuses the path or unlinks the link. Paths are walked from the top, one component at
 * a time, with lstat, which reports on a link itself and not on its target. The functions at the
 * end collect changed paths from diffs and the index, as lists the link search can take. No result
 * is kept, so an answer holds only for the moment of its walk.
 */
#include "gitcmd/worktree_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string_view>

#include "gitcmd/repo.h"

namespace gitcmd {

namespace {

// The non-empty components of a slash-separated path, "." left out.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  // The last round sets start to size() + 1, which ends the loop; "a//./b/" gives "a" and "b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The file mode of `path` in `tree`; 0 when the tree has no such entry.
uint32_t tree_mode(git_tree* tree, const std::string& path) {
  if (!tree) return 0;
  git_tree_entry* raw = nullptr;
  if (git_tree_entry_bypath(&raw, tree, path.c_str()) < 0) {
    // A missing entry is an ordinary answer here, so its error must not linger for a later report.
    clear_git_error();
    return 0;
  }
  TreeEntryPtr entry(raw);
  return git_tree_entry_filemode(entry.get());
}

bool is_link(const std::string& full) {
  struct stat st;
  return ::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool beyond_link(git_repository* repo, const std::string& path) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return false;
  std::vector<std::string> parts = components(path);
  std::string prefix;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix += (i ? "/" : "") + parts[i];
    struct stat st;
    // Nothing exists below a missing folder, so no link can follow.
    if (::lstat((wd + prefix).c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return false;
}

base::Status refuse_beyond_link(git_repository* repo, const std::string& path) {
  if (!git_repository_workdir(repo)) return {};
  // A link leading out of the work tree keeps the confinement's own refusal.
  BASE_CHECK(confined_work_path(repo, path, false));
  if (beyond_link(repo, path)) return base::Err("'" + path + "' is beyond a symbolic link");
  return {};
}

std::vector<std::string> links_in_the_way(git_repository* repo, git_tree* target,
                                          const std::vector<std::string>& paths, git_tree* baseline) {
  std::vector<std::string> found;
  const char* wd = git_repository_workdir(repo);
  if (!wd) return found;
  std::set<std::string> seen;
  auto note = [&](const std::string& rel) {
    // Tested before the insert, so a link the baseline records never enters the set.
    if (baseline && tree_mode(baseline, rel) == GIT_FILEMODE_LINK) return;
    // Many paths may share one linked folder; it is listed once, where first met.
    if (seen.insert(rel).second) found.push_back(rel);
  };
  for (const std::string& path : paths) {
    std::vector<std::string> parts = components(path);
    std::string prefix;
    bool blocked = false;
    for (size_t i = 0; i + 1 < parts.size() && !blocked; ++i) {
      prefix += (i ? "/" : "") + parts[i];
      struct stat st;
      if (::lstat((wd + prefix).c_str(), &st) != 0) {
        blocked = true;
      } else if (!S_ISDIR(st.st_mode)) {
        if (S_ISLNK(st.st_mode)) note(prefix);
        blocked = true;
      }
    }
    // Past a linked folder, lstat on the full path would look inside the link's target, so the
    // check of the last component is skipped.
    if (blocked || parts.empty()) continue;
    uint32_t mode = tree_mode(target, path);
    // Mode 0 means the target has no entry at the path, so no file is to be written through a link
    // there.
    if (mode != 0 && mode != GIT_FILEMODE_LINK && is_link(wd + path)) note(path);
  }
  return found;
}

base::Status remove_work_link(git_repository* repo, const std::string& path) {
  BASE_TRY(full, confined_work_path(repo, path, false));
  if (!is_link(full)) return {};
  if (::unlink(full.c_str()) != 0 && errno != ENOENT) return base::Err(os_error_text(errno));
  return {};
}

base::Status remove_links_in_the_way(git_repository* repo, git_tree* target, const std::vector<std::string>& paths) {
  const char* wd = git_repository_workdir(repo);
  // Without a work tree the list is empty, so a null wd is never used; no baseline is passed, so
  // links that are tracked are removed too.
  for (const std::string& link : links_in_the_way(repo, target, paths)) {
    std::string full = wd + link;
    // Checked again right before: only a link is ever removed here, never a folder or a file.
    if (!is_link(full)) continue;
    // A link that vanished since the check counts as removed.
    if (::unlink(full.c_str()) != 0 && errno != ENOENT) return base::Err(os_error_text(errno));
  }
  return {};
}

namespace {

void add_delta_paths(git_diff* diff, std::vector<std::string>& out) {
  for (size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    if (d->old_file.path) out.emplace_back(d->old_file.path);
    // A delta whose two sides name the same path adds it once.
    if (d->new_file.path && (!d->old_file.path || std::string_view(d->new_file.path) != d->old_file.path))
      out.emplace_back(d->new_file.path);
  }
}

}  // namespace

base::Result<std::vector<std::string>> tree_change_paths(git_repository* repo, git_tree* from, git_tree* to) {
  git_diff* raw = nullptr;
  if (int rc = git_diff_tree_to_tree(&raw, repo, from, to, nullptr); rc < 0) return git_err(rc);
  DiffPtr diff(raw);
  std::vector<std::string> out;
  add_delta_paths(diff.get(), out);
  return out;
}

base::Result<std::vector<std::string>> reset_change_paths(git_repository* repo, git_tree* tree) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
  git_diff* raw = nullptr;
  if (int rc = git_diff_tree_to_workdir_with_index(&raw, repo, tree, &opts); rc < 0) return git_err(rc);
  DiffPtr diff(raw);
  std::vector<std::string> out;
  add_delta_paths(diff.get(), out);
  BASE_TRY(index, open_index(repo));
  // A conflicted path can have entries at stages 1, 2 and 3, so it may be added three times,
  // besides its deltas; links_in_the_way tolerates such repeats.
  for (size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    if (GIT_INDEX_ENTRY_STAGE(e) != 0) out.emplace_back(e->path);
  }
  return out;
}

}  // namespace gitcmd
