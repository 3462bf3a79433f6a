#include "gitcmd/conflicts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "gitcmd/conflict_markers.h"
#include "gitcmd/filter_drivers.h"
#include "gitcmd/line_staging.h"
#include "gitcmd/worktree_guard.h"

namespace gitcmd {
namespace {

namespace fs = std::filesystem;

// One conflict: the entries present of base, ours and theirs.
struct Conflict {
  std::string path;
  std::optional<git_oid> base, ours, theirs;
  bool ours_link = false, theirs_link = false, base_link = false;
  uint32_t ours_mode = 0, theirs_mode = 0;
};

bool is_link_entry(const git_index_entry* e) { return e && e->mode == GIT_FILEMODE_LINK; }

std::optional<git_oid> id_of(const git_index_entry* e) {
  if (!e) return std::nullopt;
  return e->id;
}

base::Result<std::vector<Conflict>> read_conflicts(git_index* index) {
  git_index_conflict_iterator* raw = nullptr;
  if (int rc = git_index_conflict_iterator_new(&raw, index); rc < 0) return git_err(rc);
  ConflictIteratorPtr it(raw);
  std::vector<Conflict> out;
  for (;;) {
    const git_index_entry *base = nullptr, *ours = nullptr, *theirs = nullptr;
    int rc = git_index_conflict_next(&base, &ours, &theirs, it.get());
    if (rc == GIT_ITEROVER) {
      clear_git_error();
      return out;
    }
    if (rc < 0) return git_err(rc);
    const git_index_entry* named = ours ? ours : theirs ? theirs : base;
    out.push_back({path_text(named->path), id_of(base), id_of(ours), id_of(theirs), is_link_entry(ours),
                   is_link_entry(theirs), is_link_entry(base), ours ? ours->mode : 0u, theirs ? theirs->mode : 0u});
  }
}

// The conflict of a request path, written with "/" or "\" separators.
base::Result<std::optional<Conflict>> find_conflict(git_repository* repo, const std::string& path) {
  BASE_TRY(index, open_index(repo));
  BASE_TRY(all, read_conflicts(index.get()));
  const std::string& wanted = path;
  for (auto& c : all)
    if (c.path == wanted) return std::optional<Conflict>(std::move(c));
  return std::optional<Conflict>();
}

bool blob_is_binary(git_repository* repo, const git_oid& id) {
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &id) < 0) {
    clear_git_error();
    return false;
  }
  BlobPtr blob(raw);
  return looks_binary(blob_bytes(blob.get()));
}

std::string missing_side_text(const std::string& side) {
  return "this file has no '" + side + "' version — that side deleted the file";
}

// Creates the target's missing parent folders and writes `content`, inside the work tree only.
base::Status write_resolved(git_repository* repo, const std::string& path, std::string_view stored) {
  // The versions are the stored (cleaned) form; the work file gets its work form, as the git
  // program's checkout of one side writes it: line endings converted (`core.autocrlf`,
  // `eol=crlf`), ident expanded, a filter driver's smudge step run.
  BASE_TRY(smudged, to_work_form(repo, path, stored));
  std::string_view content = smudged;
  BASE_TRY(target, confined_work_path(repo, path, false));
  fs::path parent = fs::path(target).parent_path();
  std::error_code ec;
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec)
    return base::Err("could not create folder for '" + path + "': " + os_error_text(ec.value()));
  // A link standing there (one side of a link conflict) is replaced, not written through.
  auto unlinked = remove_work_link(repo, path);
  if (!unlinked) return base::Err("could not write '" + path + "': " + unlinked.error());
  auto written = write_work_file(repo, path, content);
  if (!written) return base::Err("could not write '" + path + "': " + written.error());
  return {};
}

// Puts a symbolic link to `target` at `path` in place of whatever file stands there, the way
// the git program writes a link: the link itself, never a write through an existing link.
base::Status write_resolved_link(git_repository* repo, const std::string& path, const std::string& target) {
  BASE_TRY(full, confined_work_path(repo, path, false));
  fs::path parent = fs::path(full).parent_path();
  std::error_code ec;
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return base::Err("could not create folder for '" + path + "': " + os_error_text(ec.value()));
  auto written = write_work_link(repo, path, target);
  if (!written) return base::Err("could not write '" + path + "': " + written.error());
  return {};
}

// Drops every stage of `path` from the index, optionally adds the work file back at stage 0
// (with `mode` in place of the one read from the file when it is not 0), and writes the index.
base::Status restage(git_repository* repo, const std::string& path, bool add_back, uint32_t mode = 0) {
  BASE_TRY(index, open_index(repo));
  if (int rc = git_index_remove_bypath(index.get(), path.c_str()); rc < 0) return git_err(rc);
  if (add_back) {
    if (int rc = git_index_add_bypath(index.get(), path.c_str()); rc < 0) return git_err(rc);
    const git_index_entry* added = git_index_get_bypath(index.get(), path.c_str(), 0);
    if (mode != 0 && added && added->mode != mode) {
      git_index_entry entry = *added;
      entry.mode = mode;
      if (int rc = git_index_add(index.get(), &entry); rc < 0) return git_err(rc);
    }
  }
  if (int rc = git_index_write(index.get()); rc < 0) return git_err(rc);
  return {};
}

}  // namespace

base::Result<std::vector<GitConflictEntry>> git_conflicts(const std::string& root) {
  BASE_TRY(repo, open_repo_required(root));
  BASE_TRY(index, open_index(repo.get()));
  BASE_TRY(all, read_conflicts(index.get()));
  std::vector<GitConflictEntry> out;
  for (const Conflict& c : all) {
    GitConflictEntry e;
    e.path = c.path;
    if (c.base) e.base = oid_text(*c.base);
    if (c.ours) e.ours = oid_text(*c.ours);
    if (c.theirs) e.theirs = oid_text(*c.theirs);
    e.conflict_type = (c.ours && c.theirs) ? "content" : "modify-delete";
    e.marker_size = conflict_marker_size(repo.get(), c.path);
    for (const auto* id : {&c.base, &c.ours, &c.theirs}) {
      if (*id && blob_is_binary(repo.get(), **id)) {
        e.binary = true;
        break;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

base::Result<std::string> git_read_conflict_file(const std::string& root, const std::string& path,
                                                 const std::string& stage) {
  BASE_CHECK(validate_repo_path(path));
  if (stage != "base" && stage != "ours" && stage != "theirs")
    return base::Err("stage must be 'base', 'ours' or 'theirs'");
  BASE_TRY(repo, open_repo_required(root));
  BASE_TRY(found, find_conflict(repo.get(), path));
  if (!found) return base::Err("'" + path + "' is not a conflicted file — nothing to read");
  const auto& id = stage == "base" ? found->base : stage == "ours" ? found->ours : found->theirs;
  if (!id) {
    if (stage == "base")
      return base::Err("this file has no 'base' version — one side added it as a new file");
    return base::Err(missing_side_text(stage));
  }
  return read_blob_text(repo.get(), *id, "'" + stage + "' version");
}

base::Status git_resolve_file(const std::string& root, const std::string& path,
                              const std::string& content) {
  BASE_CHECK(validate_repo_path(path));
  BASE_TRY(repo, open_repo_required(root));
  BASE_TRY(found, find_conflict(repo.get(), path));
  // Only markers the conflict left are refused: a document that shows them in every version
  // it came from keeps them.
  std::optional<git_oid> base_version;
  std::vector<git_oid> sides;
  if (found) {
    base_version = found->base;
    for (const auto* id : {&found->ours, &found->theirs})
      if (*id) sides.push_back(**id);
  } else if (auto staged = index_bytes(repo.get(), path); staged && staged->blob) {
    sides.push_back(*git_blob_id(staged->blob.get()));
  }
  clear_git_error();
  if (has_markers_left(repo.get(), content, base_version, sides, conflict_marker_size(repo.get(), path)))
    return base::Err(conflict_markers_refusal(path));
  BASE_CHECK(refuse_beyond_link(repo.get(), path));
  if (found && (found->ours_link || found->theirs_link || (!found->ours && !found->theirs && found->base_link))) {
    // A conflicted link stays a link: the text is its target. An editor's final line break
    // is not part of it.
    std::string target = content;
    if (!target.empty() && target.back() == '\n') target.pop_back();
    if (!target.empty() && target.back() == '\r') target.pop_back();
    BASE_CHECK(write_resolved_link(repo.get(), path, target));
  } else {
    BASE_CHECK(write_resolved(repo.get(), path, content));
  }
  return restage(repo.get(), path, true);
}

base::Status git_resolve_side(const std::string& root, const std::string& path,
                              const std::string& side) {
  BASE_CHECK(validate_repo_path(path));
  if (side != "ours" && side != "theirs") return base::Err("side must be 'ours' or 'theirs'");
  BASE_TRY(repo, open_repo_required(root));
  BASE_TRY(found, find_conflict(repo.get(), path));
  if (!found) return base::Err("'" + path + "' is not a conflicted file — nothing to resolve");
  const auto& id = side == "ours" ? found->ours : found->theirs;
  if (!id) return base::Err(missing_side_text(side));
  BASE_CHECK(refuse_beyond_link(repo.get(), path));
  git_blob* raw = nullptr;
  if (int rc = git_blob_lookup(&raw, repo.get(), &*id); rc < 0) return git_err(rc);
  BlobPtr blob(raw);
  // The chosen side's mode comes with its content: an executable file stays executable.
  uint32_t mode = side == "ours" ? found->ours_mode : found->theirs_mode;
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE && mode != GIT_FILEMODE_LINK) mode = 0;
  if (side == "ours" ? found->ours_link : found->theirs_link) {
    BASE_CHECK(write_resolved_link(repo.get(), path, std::string(blob_bytes(blob.get()))));
  } else {
    BASE_CHECK(write_resolved(repo.get(), path, blob_bytes(blob.get())));
    auto moded = set_work_exec_bits(repo.get(), path, mode);
    if (!moded) return base::Err("could not write '" + path + "': " + moded.error());
  }
  return restage(repo.get(), path, true, mode);
}

base::Status git_resolve_delete(const std::string& root, const std::string& path) {
  BASE_CHECK(validate_repo_path(path));
  BASE_TRY(repo, open_repo_required(root));
  BASE_CHECK(refuse_beyond_link(repo.get(), path));
  auto deleted = delete_work_file(repo.get(), path);
  if (!deleted) return base::Err("could not delete '" + path + "': " + deleted.error());
  return restage(repo.get(), path, false);
}

}  // namespace gitcmd
