// Reverting a line range of a work file to the index version. The new file is spliced from the
// raw bytes of the work file and of the index blob, not from the texts the view sent: a file
// that is not valid UTF-8 reaches the view with U+FFFD in place of its odd bytes, and writing
// that text back would change lines the user never chose.
#include "gitcmd/line_staging.h"
#include "gitcmd/filter_drivers.h"
#include "gitcmd/worktree_guard.h"

namespace gitcmd {

namespace {

constexpr const char* kNotLineByLine =
    "This file's filter changes its lines on the way in and out, so single lines can't be reverted exactly "
    "— use Reset File to restore the whole file";
constexpr const char* kStale = "file changed since the diff was loaded — reload the diff and try again";
constexpr const char* kTypeChanged =
    "This file was a symbolic link and is a regular file now, so single lines can't be reverted "
    "— revert the whole change, or use Reset File to restore the link";

// Which line of `own` each line of `shown` stands for, by a line diff of the two: equal lines,
// and the lines of a changed block with as many lines on both sides, in order. -1 where a line
// has no partner (one the filter dropped, or a block it reshaped).
std::optional<std::vector<int64_t>> partners_of(const std::vector<ViewLine>& own, const std::vector<ViewLine>& shown) {
  auto joined = [](const std::vector<ViewLine>& lines) {
    std::string s;
    for (const ViewLine& l : lines) s.append(l.text).push_back('\n');
    return s;
  };
  std::string a = joined(own), b = joined(shown);
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.context_lines = 0;
  opts.flags |= GIT_DIFF_FORCE_TEXT;
  git_patch* raw = nullptr;
  if (git_patch_from_buffers(&raw, a.data(), a.size(), nullptr, b.data(), b.size(), nullptr, &opts) < 0) {
    clear_git_error();
    return std::nullopt;
  }
  PatchPtr patch(raw);
  std::vector<int64_t> partner(shown.size(), -1);
  size_t oi = 0, si = 0;
  auto pair_up_to = [&](size_t o_end, size_t s_end) {
    while (oi < o_end && si < s_end) partner[si++] = static_cast<int64_t>(oi++);
  };
  for (size_t h = 0, n = git_patch_num_hunks(patch.get()); h < n; ++h) {
    const git_diff_hunk* hunk = nullptr;
    if (git_patch_get_hunk(&hunk, nullptr, patch.get(), h) < 0) {
      clear_git_error();
      return std::nullopt;
    }
    size_t o0 = hunk->old_lines ? hunk->old_start - 1 : hunk->old_start;
    size_t s0 = hunk->new_lines ? hunk->new_start - 1 : hunk->new_start;
    if (o0 < oi || s0 < si || o0 - oi != s0 - si) return std::nullopt;
    pair_up_to(o0, s0);
    if (hunk->old_lines == hunk->new_lines) pair_up_to(o0 + hunk->old_lines, s0 + hunk->new_lines);
    oi = o0 + hunk->old_lines;
    si = s0 + hunk->new_lines;
  }
  if (own.size() - oi != shown.size() - si) return std::nullopt;
  pair_up_to(own.size(), shown.size());
  return partner;
}

// The lines of the file's own bytes `own` that shown lines start..end (view numbering, an empty
// range placed before `start`) stand for. Every chosen line must have a partner, and every own
// line in the range must be the partner of a chosen one, so no line the user did not see or
// choose is replaced; an insertion goes right after the partner of the line before it.
std::optional<std::pair<uint64_t, uint64_t>> own_lines_of(std::string_view own, std::string_view shown,
                                                          const LineSelection& sel) {
  auto own_lines = view_lines(own);
  auto shown_lines = view_lines(shown);
  uint64_t s = sel.old_start, e = sel.old_end;
  if (s == 0 || e + 1 < s || e > shown_lines.size()) return std::nullopt;
  auto partner = partners_of(own_lines, shown_lines);
  if (!partner) return std::nullopt;
  if (e + 1 == s) {
    if (s == 1) return std::pair<uint64_t, uint64_t>{1, 0};
    int64_t before = (*partner)[s - 2];
    if (before < 0) return std::nullopt;
    return std::pair<uint64_t, uint64_t>{before + 2, before + 1};
  }
  for (uint64_t i = s; i < e; ++i)
    if ((*partner)[i - 1] < 0 || (*partner)[i] != (*partner)[i - 1] + 1) return std::nullopt;
  if ((*partner)[e - 1] < 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{(*partner)[s - 1] + 1, (*partner)[e - 1] + 1};
}

}  // namespace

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
  if (!same_text(work, work_content)) return base::Err(kStale);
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
  // A link that became a file: its lines are the link's target text, and only the whole of it
  // makes the link again, as checkout writes it (the link itself, never followed).
  {
    BASE_TRY(index, open_index(r));
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    if (entry && entry->mode == GIT_FILEMODE_LINK && guard.exists) {
      auto out = splice_view_lines(work, base, sel);
      if (!out) return base::Err("invalid working-tree line range");
      if (*out != base || base.empty()) return base::Err(kTypeChanged);
      BASE_TRY(again, read_work_for_guard(r, path));
      if (again.link || !again.exists || again.bytes != guard.bytes) return base::Err(kStale);
      return write_work_link(r, path, std::string(base));
    }
  }
  // What was read is what may be replaced: a save that lands while the new text is made is
  // never overwritten.
  const std::optional<std::string_view> read_bytes =
      guard.exists ? std::optional<std::string_view>(guard.raw.empty() ? guard.bytes : guard.raw) : std::nullopt;
  // A file with a filter driver was compared in its cleaned form, and the driver need not give
  // back what it took (a clean step that drops comments, one without a smudge step): running the
  // whole file through it would rewrite lines nobody chose. The chosen lines are found among the
  // file's own lines and only they are replaced, by the index lines in the form checkout writes;
  // where that cannot be shown to be exactly the chosen change, nothing is written.
  if (has_filter_driver(r, path)) {
    auto range = own_lines_of(guard.raw, work, sel);
    if (!range) return base::Err(kNotLineByLine);
    BASE_TRY(base_work, to_work_form(r, path, base));
    if (view_lines(base_work).size() != view_lines(base).size()) return base::Err(kNotLineByLine);
    auto out = splice_view_lines(guard.raw, base_work, {range->first, range->second, sel.new_start, sel.new_end});
    auto promised = splice_view_lines(work, base, sel);
    if (!out || !promised) return base::Err("invalid working-tree line range");
    BASE_TRY(stored, to_stored_form(r, path, *out));
    if (stored != *promised) return base::Err(kNotLineByLine);
    return write_work_file_if_unchanged(r, path, *out, read_bytes, kStale);
  }
  // The index lines come back in the form checkout writes them (line endings converted for
  // `core.autocrlf` or `eol=crlf`); the lines outside the range keep their bytes.
  BASE_TRY(base_work, to_work_form(r, path, base));
  if (view_lines(base_work).size() != view_lines(base).size())
    return base::Err("The change doesn't line up with the current file anymore — reload the diff and try again");
  // Under `ident` the view showed the file with its "$Id$" collapsed. That never takes a "\n"
  // away, so with as many lines the file's own lines stand line for line for the shown ones and
  // the lines kept keep their own bytes; a "\r" taken out of an ident leaves fewer lines.
  std::string_view own = work;
  if (guard.exists && has_ident(r, path)) {
    own = guard.raw;
    if (view_lines(own).size() != view_lines(work).size()) return base::Err(kNotLineByLine);
  }
  auto out = splice_view_lines(own, base_work, sel);
  if (!out) return base::Err("invalid working-tree line range");
  return write_work_file_if_unchanged(r, path, *out, read_bytes, kStale);
}

}  // namespace gitcmd
