// Reverting a line range of a work file to the index version. The new file is spliced from the
// raw bytes of the work file and of the index blob, not from the texts the view sent: a file
// that is not valid UTF-8 reaches the view with U+FFFD in place of its odd bytes, and writing
// that text back would change lines the user never chose.
#include "gitcmd/line_staging.h"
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
  BASE_TRY(work, read_work_bytes_for_guard(r, path));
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
  return write_work_file(r, path, out);
}

}  // namespace gitcmd
