#include "gitcmd/line_staging.h"

#include <algorithm>

#include "base/utf8.h"
#include "gitcmd/filter_drivers.h"
#include "gitcmd/worktree_guard.h"

namespace gitcmd {
namespace {

constexpr const char* kConflictMode =
    "Conflict Mode is on — resolve the conflicts first, then stage changes";
constexpr const char* kStagedChanged =
    "staged content changed since the diff was loaded — reload the diff and try again";
constexpr const char* kFileChanged =
    "file changed since the diff was loaded — reload the diff and try again";
constexpr const char* kHeadMoved =
    "HEAD moved since the diff was loaded — reload the diff and try again";
constexpr const char* kNotFound =
    "Couldn't find that change anymore — reload the diff and try again";
constexpr const char* kNoLineUp =
    "The change doesn't line up with the current file anymore — reload the diff and try again";

struct Span {
  uint64_t start, end;
};

// Widened by one line at each end, so a hunk one line away from the selection still counts.
Span widen(Span s) { return {s.start == 0 ? 0 : s.start - 1, s.end + 1}; }

bool overlaps(Span a, Span b) {
  a = widen(a);
  b = widen(b);
  return a.start <= b.end && b.start <= a.end;
}

Span hunk_span(int start, int lines) {
  auto s = static_cast<uint64_t>(std::max(start, 0));
  return {s, lines > 0 ? s + static_cast<uint64_t>(lines) - 1 : s};
}

bool hunk_selected(const git_diff_hunk& h, const LineSelection& sel) {
  if (overlaps({sel.old_start, std::max(sel.old_start, sel.old_end)},
               hunk_span(h.old_start, h.old_lines)))
    return true;
  return overlaps({sel.new_start, std::max(sel.new_start, sel.new_end)},
                  hunk_span(h.new_start, h.new_lines));
}

struct PatchBuilder {
  const LineSelection* sel;
  RangePatch patch;
  bool selected = false;
  // Line-count change of the hunks of the current file left out so far.
  int64_t skipped_shift = 0;
};

// The hunk header with its new start moved back by `shift`; the function-name tail is kept.
std::string shifted_header(const git_diff_hunk& h, std::string_view printed, int64_t shift) {
  int64_t new_start = static_cast<int64_t>(h.new_start) - shift;
  if (shift == 0 || h.new_start == 0 || new_start < 1) return std::string(printed);
  size_t close = printed.find("@@", 2);
  std::string tail = close == std::string_view::npos ? "\n" : std::string(printed.substr(close + 2));
  return "@@ -" + std::to_string(h.old_start) + "," + std::to_string(h.old_lines) + " +" +
         std::to_string(new_start) + "," + std::to_string(h.new_lines) + " @@" + tail;
}

int print_line(const git_diff_delta*, const git_diff_hunk* hunk, const git_diff_line* line,
               void* payload) {
  auto& b = *static_cast<PatchBuilder*>(payload);
  std::string_view content(line->content, line->content_len);
  switch (line->origin) {
    case GIT_DIFF_LINE_FILE_HDR:
      b.patch.text.append(content);
      b.selected = false;
      b.skipped_shift = 0;
      break;
    case GIT_DIFF_LINE_HUNK_HDR:
      if (!hunk) {
        b.selected = false;
        break;
      }
      b.selected = hunk_selected(*hunk, *b.sel);
      if (b.selected) {
        ++b.patch.hunks;
        b.patch.text.append(shifted_header(*hunk, content, b.skipped_shift));
      } else {
        b.skipped_shift += static_cast<int64_t>(hunk->new_lines) - hunk->old_lines;
      }
      break;
    case GIT_DIFF_LINE_ADDITION:
    case GIT_DIFF_LINE_DELETION:
    case GIT_DIFF_LINE_CONTEXT:
      if (!b.selected) break;
      b.patch.text.push_back(line->origin == GIT_DIFF_LINE_ADDITION   ? '+'
                             : line->origin == GIT_DIFF_LINE_DELETION ? '-'
                                                                      : ' ');
      b.patch.text.append(content);
      if (content.empty() || content.back() != '\n') b.patch.text.push_back('\n');
      break;
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
      if (b.selected) b.patch.text.append("\\ No newline at end of file\n");
      break;
    default:  // binary notices carry nothing that can be applied by lines
      break;
  }
  return 0;
}

base::Result<DiffPtr> stage_diff(git_repository* repo, git_index* index, const std::string& path,
                                 const std::string& expected_new) {
  BASE_CHECK(workdir_of(repo));
  BASE_TRY(bytes, read_work_bytes_for_guard(repo, path));
  if (!same_text(bytes, expected_new)) return base::Err(kFileChanged);
  LiteralPaths paths({path});
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  set_literal_pathspec(opts, paths);
  git_diff* raw = nullptr;
  if (int rc = git_diff_index_to_workdir(&raw, repo, index, &opts); rc < 0) return git_err(rc);
  return DiffPtr(raw);
}

base::Result<DiffPtr> unstage_diff(git_repository* repo, git_index* index, const std::string& path,
                                   const std::string& expected_new) {
  if (!has_head(repo)) return base::Err("nothing committed yet — unstage the whole file instead");
  BASE_TRY(head_text, read_head_blob(repo, path));
  if (head_text != expected_new) return base::Err(kHeadMoved);
  BASE_TRY(head, head_tree(repo));
  git_oid index_tree_id;
  if (int rc = git_index_write_tree(&index_tree_id, index); rc < 0) return git_err(rc);
  git_tree* index_tree_raw = nullptr;
  if (int rc = git_tree_lookup(&index_tree_raw, repo, &index_tree_id); rc < 0) return git_err(rc);
  TreePtr index_tree(index_tree_raw);
  LiteralPaths paths({path});
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  set_literal_pathspec(opts, paths);
  git_diff* raw = nullptr;
  if (int rc = git_diff_tree_to_tree(&raw, repo, index_tree.get(), head.get(), &opts); rc < 0)
    return git_err(rc);
  return DiffPtr(raw);
}

}  // namespace

base::Result<std::string> read_work_bytes_for_guard(git_repository* repo, const std::string& path) {
  BASE_CHECK(confined_work_path(repo, path, true));
  auto read = read_work_file(repo, path);
  if (!read) return base::Err("permission denied: " + path);
  // A file converted by a filter driver is compared in its cleaned form, as the diff showed it.
  if (read->has_value() && has_filter_driver(repo, path)) return to_stored_form(repo, path, **read);
  return read->value_or(std::string());
}

bool same_text(std::string_view bytes, std::string_view text) {
  if (bytes == text) return true;
  return !base::is_valid_utf8(bytes) && blob_text(bytes) == text;
}

base::Result<RangePatch> build_patch_for_range(git_diff* diff, const LineSelection& sel) {
  PatchBuilder builder;
  builder.sel = &sel;
  if (int rc = git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, print_line, &builder); rc < 0)
    return git_err(rc);
  return std::move(builder.patch);
}

base::Result<uint32_t> apply_hunk_range(const std::string& root, const std::string& request_path,
                                        const LineSelection& sel, const std::string& expected_old,
                                        const std::string& expected_new, bool unstage) {
  BASE_TRY(repo, open_repo_required(root));
  BASE_CHECK(validate_repo_path(request_path));
  const std::string& path = request_path;
  git_repository* r = repo.get();
  if (!unstage) BASE_CHECK(refuse_beyond_link(r, path));
  BASE_TRY(index, open_index(r));
  if (git_index_has_conflicts(index.get())) return base::Err(kConflictMode);
  if (sel.old_start == 0 || sel.new_start == 0) return base::Err("invalid line range");
  BASE_TRY(index_text, read_index_blob(r, path));
  if (index_text != expected_old) return base::Err(kStagedChanged);

  BASE_TRY(diff, unstage ? unstage_diff(r, index.get(), path, expected_new)
                         : stage_diff(r, index.get(), path, expected_new));
  BASE_TRY(patch, build_patch_for_range(diff.get(), sel));
  if (patch.hunks == 0) return base::Err(kNotFound);

  git_diff* parsed_raw = nullptr;
  if (int rc = git_diff_from_buffer(&parsed_raw, patch.text.data(), patch.text.size()); rc < 0)
    return base::Err("failed to rebuild the change: " + git_error_text(rc));
  DiffPtr parsed(parsed_raw);
  if (int rc = git_apply(r, parsed.get(), GIT_APPLY_LOCATION_INDEX, nullptr); rc < 0) {
    std::string text = git_error_text(rc);
    // The library words a misplaced hunk as "hunk at line N did not apply".
    if (text.find("does not apply") != std::string::npos ||
        text.find("did not apply") != std::string::npos)
      return base::Err(kNoLineUp);
    return base::Err("Couldn't apply the change: " + text);
  }
  return patch.hunks;
}

base::Result<uint32_t> git_stage_lines(const std::string& root, const std::string& path,
                                       const LineSelection& sel, const std::string& expected_old,
                                       const std::string& expected_new) {
  return apply_hunk_range(root, path, sel, expected_old, expected_new, false);
}

base::Result<uint32_t> git_unstage_lines(const std::string& root, const std::string& path,
                                         const LineSelection& sel, const std::string& expected_old,
                                         const std::string& expected_new) {
  return apply_hunk_range(root, path, sel, expected_old, expected_new, true);
}

}  // namespace gitcmd
