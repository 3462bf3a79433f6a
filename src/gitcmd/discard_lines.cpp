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
  if (!index_version.blob)
    return base::Err("This file is not tracked — there are no staged lines to restore it from");
  if (!same_text(base, base_content))
    return base::Err(
        "staged content changed since the diff was loaded — reload the diff and try again");

  if (req.start_line == 0 || req.original_start_line == 0) return base::Err("invalid line range");
  // Lines are counted as the view counts them ("\r", "\n" and "\r\n" end a line; an empty
  // last line follows a final break); lossy decoding never touches a break, so the raw texts
  // have the lines the view counted.
  if (req.end_line + 1 < req.start_line || req.end_line > view_lines(work).size())
    return base::Err("invalid working-tree line range");
  if (req.original_end_line + 1 < req.original_start_line ||
      req.original_end_line > view_lines(base).size())
    return base::Err("invalid original line range");

  LineSelection sel{req.start_line, req.end_line, req.original_start_line, req.original_end_line};
  // A link's text is its target: the link itself is rewritten, never the file it points to.
  // Where the index holds a file there (a change of type), or the target would be empty, the
  // link gives way to the file the text says.
  if (guard.link) {
    auto out = splice_view_lines(work, base, sel);
    if (!out) return base::Err("invalid working-tree line range");
    BASE_TRY(index, open_index(r));
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    if (!out->empty() && (!entry || entry->mode == GIT_FILEMODE_LINK)) return write_work_link(r, path, *out);
    BASE_CHECK(delete_work_file(r, path));
    return write_work_file(r, path, *out);
  }
  // A file with a filter driver was compared in its cleaned form: the lines are spliced in that
  // form and the whole file is smudged back.
  if (has_filter_driver(r, path)) {
    auto out = splice_view_lines(work, base, sel);
    if (!out) return base::Err("invalid working-tree line range");
    BASE_TRY(smudged, to_work_form(r, path, *out));
    return write_work_file(r, path, smudged);
  }
  // The index lines come back in the form checkout writes them (line endings converted for
  // `core.autocrlf` or `eol=crlf`); the lines outside the range keep their bytes.
  BASE_TRY(base_work, to_work_form(r, path, base));
  if (view_lines(base_work).size() != view_lines(base).size())
    return base::Err("The change doesn't line up with the current file anymore — reload the diff and try again");
  auto out = splice_view_lines(work, base_work, sel);
  if (!out) return base::Err("invalid working-tree line range");
  return write_work_file(r, path, *out);
}

}  // namespace gitcmd
