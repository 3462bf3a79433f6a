#include "gitcmd/stage.h"

#include <sys/stat.h>

#include <cerrno>

#include "gitcmd/conflict_markers.h"
#include "gitcmd/index_states.h"
#include "gitcmd/repo.h"
#include "gitcmd/sparse.h"
#include "gitcmd/worktree_guard.h"

namespace gitcmd {

namespace {

base::Status write_index(git_index* index) {
  if (int rc = git_index_write(index); rc < 0) return git_err(rc);
  return {};
}

// Removes `path` from the index, a missing entry being no failure.
void remove_ignoring_failure(git_index* index, const std::string& path) {
  if (git_index_remove_bypath(index, path.c_str()) < 0) clear_git_error();
}

// Staging a conflicted file marks it resolved: not while its text still holds the markers.
base::Status refuse_unresolved(git_repository* repo, git_index* index, const std::string& path) {
  const git_index_entry *base = nullptr, *ours = nullptr, *theirs = nullptr;
  if (git_index_conflict_get(&base, &ours, &theirs, index, path.c_str()) < 0) {
    clear_git_error();
    return {};
  }
  BASE_TRY(work, read_work_version(repo, path));
  const auto& bytes = work.bytes;
  std::vector<git_oid> sides;
  for (const git_index_entry* e : {ours, theirs})
    if (e) sides.push_back(e->id);
  std::optional<git_oid> base_version;
  if (base) base_version = base->id;
  if (bytes && !looks_binary(*bytes) && has_markers_left(repo, *bytes, base_version, sides, conflict_marker_size(repo, path)))
    return base::Err(conflict_markers_refusal(path));
  return {};
}

// Records one work file (or its deletion) in the open index; the caller writes the index.
base::Status stage_path(git_repository* repo, const std::string& workdir, git_index* index,
                        const SparseCheckout& sparse, const std::string& request_path) {
  // The status lists a nested repository as "inner/"; the index knows it as "inner", as
  // `git add inner/` records it (a commit entry).
  std::string path = request_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The library reads the file through every folder of the path: a folder link must not
  // bring content from outside the work tree into the repository.
  BASE_CHECK(confined_work_path(repo, path, false));
  BASE_CHECK(refuse_beyond_link(repo, path));
  // Outside a sparse checkout's patterns `git add` updates nothing, tracked or not: the file
  // would be left out of the work tree again by the next checkout.
  if (!sparse.includes(path)) return base::Err(outside_sparse_refusal(path));
  struct stat st;
  // The library would read a named pipe until a writer closes it, and a device for ever.
  if (::lstat((workdir + path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) &&
      !S_ISDIR(st.st_mode))
    return base::Err("'" + path + "': can only add regular files, symbolic links or git-directories");
  // A link is recorded by its target text, whether or not that target exists (as `git add`
  // does): only the absence of the entry itself stages a deletion.
  if (::lstat((workdir + path).c_str(), &st) != 0) {
    int err = errno;
    // Only a missing file (or a missing folder on its way) means the file was deleted; any
    // other failure to look at it must not stage a deletion.
    if (err != ENOENT && err != ENOTDIR) return base::Err(os_error_text(err));
    // Outside a sparse checkout's set the file is absent on purpose: that is no deletion.
    if (entry_marked(index, path.c_str(), GIT_INDEX_ENTRY_SKIP_WORKTREE))
      return base::Err(outside_sparse_refusal(path));
    if (int rc = git_index_remove_bypath(index, path.c_str()); rc < 0) return git_err(rc);
  } else {
    BASE_CHECK(refuse_unresolved(repo, index, path));
    if (int rc = git_index_add_bypath(index, path.c_str()); rc < 0) return git_err(rc);
  }
  return {};
}

}  // namespace

base::Status git_stage(const std::string& root, const std::string& path) {
  BASE_TRY(repo, open_repo_for_path(root, path));
  BASE_TRY(workdir, workdir_of(repo.get()));
  BASE_TRY(index, open_index(repo.get()));
  BASE_CHECK(stage_path(repo.get(), workdir, index.get(), SparseCheckout::of(repo.get()), path));
  return write_index(index.get());
}

base::Result<std::vector<StageFailure>> git_stage_paths(const std::string& root,
                                                        const std::vector<std::string>& paths) {
  BASE_TRY(repo, open_repo_required(root));
  BASE_TRY(workdir, workdir_of(repo.get()));
  BASE_TRY(index, open_index(repo.get()));
  const SparseCheckout sparse = SparseCheckout::of(repo.get());
  std::vector<StageFailure> failed;
  size_t staged = 0;
  for (const std::string& path : paths) {
    auto done = validate_repo_path(path);
    if (done) done = stage_path(repo.get(), workdir, index.get(), sparse, path);
    if (done)
      ++staged;
    else
      failed.push_back({path, done.error()});
  }
  // One write for the whole batch: rewriting the index per file is what made many files slow.
  if (staged > 0) BASE_CHECK(write_index(index.get()));
  return failed;
}

base::Status git_unstage(const std::string& root, const std::string& path) {
  BASE_TRY(repo, open_repo_for_path(root, path));
  if (!has_head(repo.get())) {
    BASE_TRY(index, open_index(repo.get()));
    remove_ignoring_failure(index.get(), path);
    return write_index(index.get());
  }
  BASE_TRY(commit, head_commit(repo.get()));
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, commit.get()); rc < 0) return git_err(rc);
  TreePtr tree(raw_tree);
  BASE_TRY(index, open_index(repo.get()));
  // The library's own reset of paths reads them as patterns ("[ab].txt" would also reset
  // "a.txt"); this one matches the path literally.
  BASE_CHECK(reset_index_path(repo.get(), index.get(), tree.get(), path));
  return write_index(index.get());
}

namespace {

bool in_head(git_repository* repo, const std::string& path) {
  auto tree = head_tree_or_none(repo);
  if (!tree || !*tree) {
    clear_git_error();
    return false;
  }
  git_tree_entry* entry = nullptr;
  if (git_tree_entry_bypath(&entry, tree->get(), path.c_str()) < 0) {
    clear_git_error();
    return false;
  }
  git_tree_entry_free(entry);
  return true;
}

}  // namespace

base::Status git_discard_file(const std::string& root, const std::string& path) {
  BASE_TRY(repo, open_repo_for_path(root, path));
  if (in_head(repo.get(), path)) {
    BASE_TRY(commit, head_commit(repo.get()));
    BASE_TRY(tree, head_tree(repo.get()));
    // As the git program does: a link standing where HEAD has the file or one of its folders
    // is removed, and the file is written in a real folder of the work tree.
    BASE_CHECK(remove_links_in_the_way(repo.get(), tree.get(), {path}));
    LiteralPaths paths({path});
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    opts.checkout_strategy = GIT_CHECKOUT_FORCE;
    // Literal: discarding "[ab].txt" must never also discard "a.txt".
    set_literal_pathspec(opts, paths);
    if (int rc = git_checkout_tree(repo.get(), reinterpret_cast<git_object*>(commit.get()), &opts); rc < 0)
      return git_err(rc);
    // The library's checkout leaves a change of mode alone (in the index and in the work file)
    // when the content already equals HEAD's; the git program restores the mode too.
    BASE_TRY(index, open_index(repo.get()));
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    uint32_t head_mode = 0;
    git_tree_entry* raw = nullptr;
    if (git_tree_entry_bypath(&raw, tree.get(), path.c_str()) == 0) {
      TreeEntryPtr owned(raw);
      head_mode = git_tree_entry_filemode(owned.get());
    } else {
      clear_git_error();
    }
    if (entry && head_mode != 0 && entry->mode != head_mode) {
      git_index_entry fixed = *entry;
      fixed.mode = head_mode;
      if (int rc = git_index_add(index.get(), &fixed); rc < 0) return git_err(rc);
      BASE_CHECK(write_index(index.get()));
    }
    return set_work_exec_bits(repo.get(), path, head_mode);
  }
  BASE_CHECK(refuse_beyond_link(repo.get(), path));
  BASE_TRY(index, open_index(repo.get()));
  remove_ignoring_failure(index.get(), path);
  BASE_CHECK(write_index(index.get()));
  BASE_TRY(workdir, workdir_of(repo.get()));
  return delete_work_file(repo.get(), path);
}

}  // namespace gitcmd
