#include "gitcmd/line_staging.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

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
constexpr const char* kBreaksMerge =
    "This change can't be staged on its own: staging changes a line break in it so that it joins "
    "the next line — stage the whole file instead";

// The start offset of each view line, and the text's end after them.
std::vector<size_t> line_starts(std::string_view s) {
  std::vector<size_t> starts;
  size_t off = 0;
  for (const ViewLine& l : view_lines(s)) {
    starts.push_back(off);
    off += l.text.size() + l.brk.size();
  }
  starts.push_back(s.size());
  return starts;
}

// Lines start..end of `shown` (the work file as it is, view numbering, an empty range an end one
// below its start) carried over to `stored`, the same file after the line-ending and ident
// filters. Their clean step only ever drops bytes (a "\r" before "\n", the expansion of
// "$Id$"), so walking both texts side by side tells where each byte of `shown` went. nullopt
// when `stored` is no such thinning of `shown`, or a boundary of the range falls inside a line
// of `stored` ("\r\r\n": the line ended by the first "\r" joins the next one once "\r\n"
// becomes "\n").
std::optional<std::pair<uint64_t, uint64_t>> stored_lines_of(std::string_view shown, std::string_view stored,
                                                             uint64_t start, uint64_t end) {
  std::vector<size_t> from = line_starts(shown), to = line_starts(stored);
  const uint64_t n = from.size() - 1, m = to.size() - 1;
  if (start == 0 || end + 1 < start || end > n) return std::nullopt;
  // Boundaries are line indexes 1..n+1; n+1 is the end of the text.
  auto carried = [&](uint64_t boundary, size_t at) -> std::optional<uint64_t> {
    if (boundary == n + 1) return m + 1;
    auto it = std::lower_bound(to.begin(), to.end() - 1, at);
    if (it == to.end() - 1 || *it != at) return std::nullopt;
    return static_cast<uint64_t>(it - to.begin()) + 1;
  };
  const size_t first_at = start <= n ? from[start - 1] : shown.size();
  const size_t after_at = end + 1 <= n ? from[end] : shown.size();
  std::optional<size_t> first_to, after_to;
  size_t j = 0;
  for (size_t i = 0; i <= shown.size(); ++i) {
    if (i == first_at && !first_to) first_to = j;
    if (i == after_at && !after_to) after_to = j;
    if (i < shown.size() && j < stored.size() && shown[i] == stored[j]) ++j;
  }
  if (j != stored.size() || !first_to || !after_to) return std::nullopt;
  auto a = carried(start, *first_to), b = carried(end + 1, *after_to);
  if (!a || !b || *b < *a) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{*a, *b - 1};
}

}  // namespace

std::string not_a_file_refusal(const std::string& path) {
  return "'" + path + "' is a named pipe, socket or device, not a file — it has no lines to stage or revert";
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    lines.push_back(s.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<ViewLine> view_lines(std::string_view s) {
  std::vector<ViewLine> lines;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r' && s[i] != '\n') continue;
    size_t brk = (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    lines.push_back({s.substr(start, i - start), s.substr(i, brk)});
    i += brk - 1;
    start = i + 1;
  }
  lines.push_back({s.substr(start), {}});
  return lines;
}

std::optional<std::string> splice_view_lines(std::string_view old_text, std::string_view source,
                                             const LineSelection& sel) {
  auto old_lines = view_lines(old_text);
  auto src_lines = view_lines(source);
  if (sel.old_start == 0 || sel.new_start == 0) return std::nullopt;
  if (sel.old_end + 1 < sel.old_start || sel.old_end > old_lines.size()) return std::nullopt;
  if (sel.new_end + 1 < sel.new_start || sel.new_end > src_lines.size()) return std::nullopt;

  // A line that ended its own text and now has lines after it needs a break: the one its new
  // neighbours were separated by where they came from.
  std::string_view fallback = "\n";
  for (const auto* lines : {&old_lines, &src_lines})
    if (lines->size() > 1) {
      fallback = lines->front().brk;
      break;
    }
  auto brk_before = [&](const std::vector<ViewLine>& lines, uint64_t line) {
    return line >= 2 && !lines[line - 2].brk.empty() ? lines[line - 2].brk : fallback;
  };

  std::vector<ViewLine> out;
  std::vector<std::string_view> joint;  // the break to use after out[k] when it has none
  for (uint64_t i = 1; i < sel.old_start; ++i) {
    out.push_back(old_lines[i - 1]);
    joint.push_back(brk_before(src_lines, sel.new_start));
  }
  for (uint64_t i = sel.new_start; i <= sel.new_end; ++i) {
    out.push_back(src_lines[i - 1]);
    joint.push_back(brk_before(old_lines, sel.old_end + 1));
  }
  for (uint64_t i = sel.old_end + 1; i <= old_lines.size(); ++i) {
    out.push_back(old_lines[i - 1]);
    joint.push_back(fallback);
  }
  std::string text;
  text.reserve(old_text.size() + source.size());
  for (size_t k = 0; k < out.size(); ++k) {
    text.append(out[k].text);
    // The last line of a text has no break: a chosen change that drops the final line break
    // leaves the line before it last.
    if (k + 1 < out.size()) text.append(out[k].brk.empty() ? joint[k] : out[k].brk);
  }
  return text;
}

base::Result<IndexBytes> index_bytes(git_repository* repo, const std::string& path) {
  BASE_TRY(index, open_index(repo));
  const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
  if (!entry) return IndexBytes{};
  git_blob* raw = nullptr;
  if (int rc = git_blob_lookup(&raw, repo, &entry->id); rc < 0) return git_err(rc);
  IndexBytes out{BlobPtr(raw), {}};
  if (!git_blob_is_binary(out.blob.get())) out.bytes = blob_bytes(out.blob.get());
  return out;
}

base::Result<GuardBytes> read_work_for_guard(git_repository* repo, const std::string& path) {
  BASE_CHECK(confined_work_path(repo, path, false));
  BASE_TRY(read, read_work_for_command(repo, path));
  if (read.special) return base::Err(not_a_file_refusal(path));
  GuardBytes out;
  out.exists = read.bytes.has_value();
  out.link = read.link;
  // A file converted by a filter driver is compared in its cleaned form, and one under `ident`
  // with its "$Id$" collapsed, as the diff showed it.
  if (out.exists && !out.link && (has_filter_driver(repo, path) || has_ident(repo, path))) {
    BASE_TRY(shown, shown_work_form(repo, path, *read.bytes));
    out.bytes = std::move(shown);
    out.raw = std::move(*read.bytes);
  } else {
    out.bytes = read.bytes.value_or(std::string());
  }
  return out;
}

bool same_text(std::string_view bytes, std::string_view text) {
  if (bytes == text) return true;
  return !base::is_valid_utf8(bytes) && blob_text(bytes) == text;
}

namespace {

// The bytes the chosen lines are taken from, and the entry mode a file missing from the index
// gets back.
struct Source {
  std::string bytes;
  bool exists = false;      // the work file exists (stage) or HEAD has the path (unstage)
  uint32_t head_mode = 0;   // unstage only: HEAD's mode of the path, 0 when HEAD lacks it
  bool link = false;        // stage only: the work entry is a symbolic link
  uint64_t raw_size = 0;    // stage only: the work file's size
  // stage only: the work file as the view showed it, when staging changed its bytes (line
  // endings, ident) and the view's line numbers must be carried over to `bytes`
  std::string shown;
  // stage only: the work file's stat data taken before its content was read
  std::optional<struct stat> stat_before_read;
};

std::function<void()> g_after_work_read;  // tests only

// The stat data of the regular file at `path`, taken before its content is read, as git takes
// it: a save that lands after the read then differs from what the entry records. None for
// anything else, and none while the file was changed so lately that a later save could carry
// the same time: an entry whose time is not older than the index must not claim the file is
// clean, so git and the library compare its content instead.
std::optional<struct stat> stat_before_read(git_repository* repo, const std::string& path) {
  auto full = confined_work_path(repo, path, true);
  struct timespec now;
  struct stat st;
  if (!full || ::clock_gettime(CLOCK_REALTIME, &now) != 0 || ::lstat(full->c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  constexpr time_t kTimestampSlack = 2;  // seconds; file systems keep coarser times than the clock
  if (st.st_mtim.tv_sec >= now.tv_sec - kTimestampSlack || st.st_ctim.tv_sec >= now.tv_sec - kTimestampSlack)
    return std::nullopt;
  return st;
}

base::Result<Source> stage_source(git_repository* repo, const std::string& path,
                                  const std::string& expected_new) {
  BASE_CHECK(workdir_of(repo));
  // Behind a folder that became a link the file reads as deleted, and staging it stages the
  // deletion, as `git rm --cached` does; only the index is written. Content claimed to stand
  // there could only have come through the link: refused as `git add` refuses it.
  if (beyond_link(repo, path)) {
    if (!expected_new.empty()) BASE_CHECK(refuse_beyond_link(repo, path));
  } else {
    BASE_CHECK(confined_work_path(repo, path, true));
  }
  std::optional<struct stat> before = stat_before_read(repo, path);
  BASE_TRY(read, read_work_for_command(repo, path));
  if (g_after_work_read) g_after_work_read();
  if (read.special) return base::Err(not_a_file_refusal(path));
  Source src;
  src.stat_before_read = before;
  src.exists = read.bytes.has_value();
  src.link = read.link;
  if (!src.exists) {
    if (!expected_new.empty()) return base::Err(kFileChanged);
    return src;
  }
  const std::string& raw = *read.bytes;
  // A link's text is its target: no line-ending or other filter applies to it.
  if (src.link) {
    if (!same_text(raw, expected_new)) return base::Err(kFileChanged);
    src.bytes = raw;
    return src;
  }
  // The view showed a file with a filter driver in its cleaned form and any other file as it
  // is; the lines are taken from the form the index records (line endings and ident filters
  // applied, as staging the whole file would), and the driver is run once only.
  bool driver = has_filter_driver(repo, path);
  BASE_TRY(stored, to_stored_form(repo, path, raw));
  // The library's ident step takes back only the first "$Id: ... $"; git takes back every one.
  const bool ident = !driver && has_ident(repo, path);
  if (ident) stored = collapse_idents(stored);
  const std::string shown = driver ? stored : ident ? collapse_idents(raw) : raw;
  if (!same_text(shown, expected_new)) return base::Err(kFileChanged);
  src.raw_size = raw.size();
  if (!driver && stored != shown) src.shown = shown;
  src.bytes = std::move(stored);
  return src;
}

base::Result<Source> unstage_source(git_repository* repo, const std::string& path,
                                    const std::string& expected_new) {
  if (!has_head(repo)) return base::Err("nothing committed yet — unstage the whole file instead");
  BASE_TRY(head_text, read_head_blob(repo, path));
  if (head_text != expected_new) return base::Err(kHeadMoved);
  BASE_TRY(tree, head_tree(repo));
  Source src;
  git_tree_entry* raw_entry = nullptr;
  if (git_tree_entry_bypath(&raw_entry, tree.get(), path.c_str()) < 0) {
    clear_git_error();
    return src;
  }
  TreeEntryPtr entry(raw_entry);
  src.exists = true;
  src.head_mode = static_cast<uint32_t>(git_tree_entry_filemode(entry.get()));
  git_blob* raw_blob = nullptr;
  if (int rc = git_blob_lookup(&raw_blob, repo, git_tree_entry_id(entry.get())); rc < 0)
    return git_err(rc);
  BlobPtr blob(raw_blob);
  if (!git_blob_is_binary(blob.get())) src.bytes = std::string(blob_bytes(blob.get()));
  return src;
}

// How many hunks (three lines of context, as git prints them) turn `before` into `after`.
base::Result<uint32_t> hunk_count(std::string_view before, std::string_view after,
                                  const std::string& path) {
  git_patch* raw = nullptr;
  if (int rc = git_patch_from_buffers(&raw, before.data(), before.size(), path.c_str(), after.data(),
                                      after.size(), path.c_str(), nullptr);
      rc < 0)
    return git_err(rc);
  PatchPtr patch(raw);
  return static_cast<uint32_t>(git_patch_num_hunks(patch.get()));
}

// Records `text` as the stage-0 entry of `path`. When the text is the whole work file as the
// index records it, the entry gets the work file's stat data, as `git add` gives it; otherwise
// the stat data stays empty (size 0), so that git and the library hash the work file again
// instead of trusting a size that belongs to other content (a size taken from the cleaned text
// of a CRLF file would keep an unchanged file listed as modified).
base::Status write_entry(git_repository* repo, git_index* index, const std::string& path,
                         uint32_t mode, std::string_view text, const struct stat* work_stat) {
  git_index_entry entry{};
  if (int rc = git_blob_create_from_buffer(&entry.id, repo, text.data(), text.size()); rc < 0)
    return git_err(rc);
  entry.mode = mode;
  entry.path = path.c_str();
  if (work_stat) {
    entry.ctime.seconds = static_cast<int32_t>(work_stat->st_ctim.tv_sec);
    entry.ctime.nanoseconds = static_cast<uint32_t>(work_stat->st_ctim.tv_nsec);
    entry.mtime.seconds = static_cast<int32_t>(work_stat->st_mtim.tv_sec);
    entry.mtime.nanoseconds = static_cast<uint32_t>(work_stat->st_mtim.tv_nsec);
    entry.dev = static_cast<uint32_t>(work_stat->st_dev);
    entry.ino = static_cast<uint32_t>(work_stat->st_ino);
    entry.uid = work_stat->st_uid;
    entry.gid = work_stat->st_gid;
    entry.file_size = static_cast<uint32_t>(work_stat->st_size);
  }
  if (int rc = git_index_add(index, &entry); rc < 0) return git_err(rc);
  return {};
}


}  // namespace

base::Result<uint32_t> apply_hunk_range(const std::string& root, const std::string& request_path,
                                        const LineSelection& sel, const std::string& expected_old,
                                        const std::string& expected_new, bool unstage) {
  BASE_TRY(repo, open_repo_required(root));
  BASE_CHECK(validate_repo_path(request_path));
  const std::string& path = request_path;
  git_repository* r = repo.get();
  BASE_TRY(index, open_index(r));
  if (git_index_has_conflicts(index.get())) return base::Err(kConflictMode);
  if (sel.old_start == 0 || sel.new_start == 0) return base::Err("invalid line range");
  BASE_TRY(index_text, read_index_blob(r, path));
  if (index_text != expected_old) return base::Err(kStagedChanged);

  BASE_TRY(src, unstage ? unstage_source(r, path, expected_new) : stage_source(r, path, expected_new));
  BASE_TRY(old_version, index_bytes(r, path));
  const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
  uint32_t mode = entry ? entry->mode : src.head_mode;
  // An untracked file is staged whole; binary versions have no lines to choose from.
  bool binary = (old_version.blob && git_blob_is_binary(old_version.blob.get())) ||
                (!unstage && looks_binary(src.bytes));
  if (mode == 0 || binary) return base::Err(kNotFound);
  // Lines of a link's target and of a file's text never mix: such a change is staged whole.
  if (!unstage && src.link != (mode == GIT_FILEMODE_LINK))
    return base::Err("the file's type changed (a link and a file) — stage the whole file instead");

  // Exactly the chosen lines: the index text with the selected old lines replaced by the
  // selected lines of the source. Widening the choice to whole git hunks would also take
  // neighbouring changes that the view showed as separate ones.
  LineSelection chosen = sel;
  if (!src.shown.empty()) {
    if (sel.new_end + 1 < sel.new_start || sel.new_end > view_lines(src.shown).size()) return base::Err(kNoLineUp);
    auto carried = stored_lines_of(src.shown, src.bytes, sel.new_start, sel.new_end);
    if (!carried) return base::Err(kBreaksMerge);
    chosen.new_start = carried->first;
    chosen.new_end = carried->second;
  }
  auto result = splice_view_lines(old_version.bytes, src.bytes, chosen);
  if (!result) return base::Err(kNoLineUp);
  if (*result == old_version.bytes) return base::Err(kNotFound);
  BASE_TRY(hunks, hunk_count(old_version.bytes, *result, path));

  if (result->empty() && !src.exists) {
    // The whole file is gone on the source side: the entry goes too, as staging it would do.
    if (int rc = git_index_remove_bypath(index.get(), path.c_str()); rc < 0) return git_err(rc);
  } else {
    // The stat data from before the read, and only for the size that was read.
    const struct stat* st = nullptr;
    if (!unstage && src.exists && *result == src.bytes && src.stat_before_read &&
        static_cast<uint64_t>(src.stat_before_read->st_size) == src.raw_size)
      st = &*src.stat_before_read;
    BASE_CHECK(write_entry(r, index.get(), path, mode, *result, st));
  }
  if (int rc = git_index_write(index.get()); rc < 0) return git_err(rc);
  return hunks;
}

void set_after_work_read_for_tests(std::function<void()> hook) { g_after_work_read = std::move(hook); }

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
