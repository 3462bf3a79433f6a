// Reverting a line range of a work file to the index version. The new file is spliced from the
// raw bytes of the work file and of the index blob, not from the texts the view sent: a file
// that is not valid UTF-8 reaches the view with U+FFFD in place of its odd bytes, and writing
// that text back would change lines the user never chose.
#include "gitcmd/line_staging.h"
#include "gitcmd/filter_drivers.h"
#include "gitcmd/worktree_guard.h"

namespace gitcmd {

base::Status git_discard_lines(const std::string& root, const std::string& request_path,
                               const DiscardRequest& req, const std::string& work_content,
                               const std::string& base_content) {
  BASE_TRY(repo, open_repo_required(root));
  BASE_CHECK(validate_repo_path(request_path));
  const std::string& path = request_path;
  git_repository* r = repo.get();
  BASE_CHECK(refuse_beyond_link(r, path));
  BASE_CHECK(workdir_of(r));
  {
    // A conflicted file has no stage-0 version: its "base" would be the empty text, and the
    // revert would empty the file.
    BASE_TRY(index, open_index(r));
    const git_index_entry *base = nullptr, *ours = nullptr, *theirs = nullptr;
    if (git_index_conflict_get(&base, &ours, &theirs, index.get(), path.c_str()) == 0)
      return base::Err("this file is in conflict — resolve it first (it has no staged version to revert to)");
    clear_git_error();
  }
  BASE_TRY(guard, read_work_for_guard(r, path));
  const std::string& work = guard.bytes;
  if (!same_text(work, work_content))
    return base::Err("file changed since the diff was loaded — reload the diff and try again");
  BASE_TRY(index_version, index_bytes(r, path));
  std::string_view base = index_version.bytes;
  if (!same_text(base, base_content))
    return base::Err(
        "staged content changed since the diff was loaded — reload the diff and try again");

  // Lossy decoding never touches a "\n", so the raw texts have the lines the view counted.
  auto work_lines = split_lines(work);
  auto base_lines = split_lines(base);
  if (req.start_line == 0 || req.original_start_line == 0) return base::Err("invalid line range");
  if (req.end_line + 1 < req.start_line || req.end_line > work_lines.size())
    return base::Err("invalid working-tree line range");
  if (req.original_end_line + 1 < req.original_start_line ||
      req.original_end_line > base_lines.size())
    return base::Err("invalid original line range");

  std::string out;
  out.reserve(work.size() + base.size());
  for (uint64_t i = 0; i + 1 < req.start_line; ++i) out.append(work_lines[i]);
  for (uint64_t i = req.original_start_line; i <= req.original_end_line; ++i)
    out.append(base_lines[i - 1]);
  for (uint64_t i = req.end_line; i < work_lines.size(); ++i) out.append(work_lines[i]);
  // A link's text is its target: the link itself is rewritten, never the file it points to.
  // Where the index holds a file there (a change of type), or the target would be empty, the
  // link gives way to the file the text says.
  if (guard.link) {
    BASE_TRY(index, open_index(r));
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    if (!out.empty() && (!entry || entry->mode == GIT_FILEMODE_LINK)) return write_work_link(r, path, out);
    BASE_CHECK(delete_work_file(r, path));
  }
  // The lines were spliced in the cleaned form of a filtered file: the work tree gets it smudged.
  if (has_filter_driver(r, path)) {
    BASE_TRY(smudged, to_work_form(r, path, out));
    return write_work_file(r, path, smudged);
  }
  return write_work_file(r, path, out);
}

}  // namespace gitcmd
