/*
 * Runs the git program's status command and turns its NUL-separated records into status entries.
 * The arguments fix the output format that the parser relies on, and the output is parsed only
 * when the run succeeded. The parser finds each path by counting fields and drops records that
 * yield no path or no known letter.
 */
#include "gitcmd/program_status.h"

#include "base/utf8.h"
#include "gitcmd/commit.h"
#include "gitcmd/git_program.h"

namespace gitcmd {

namespace {

// "." (unchanged) and letters outside this set give nullopt: "M." is staged "M" with nothing
// unstaged.
std::optional<std::string> staged_of(char x) {
  if (x == 'A' || x == 'M' || x == 'D' || x == 'T') return std::string(1, x);
  return std::nullopt;
}

std::optional<std::string> unstaged_of(char y) {
  if (y == 'A' || y == 'M' || y == 'D' || y == 'T') return std::string(1, y);
  return std::nullopt;
}

// The rest of `rec` after `fields` space-separated fields.
std::string_view after_fields(std::string_view rec, int fields) {
  // Skipping 2 fields of "a b c d" leaves "c d", so spaces in a path survive. Too few fields give
  // an empty view, which the caller drops.
  size_t pos = 0;
  for (int i = 0; i < fields; ++i) {
    pos = rec.find(' ', pos);
    if (pos == std::string_view::npos) return {};
    ++pos;
  }
  return rec.substr(pos);
}

}  // namespace

std::vector<GitFileStatus> parse_porcelain_v2(const std::string& out) {
  std::vector<GitFileStatus> files;
  size_t start = 0;
  bool skip_next = false;
  while (start < out.size()) {
    size_t end = out.find('\0', start);
    // A last record without its NUL is still read.
    if (end == std::string::npos) end = out.size();
    std::string_view rec(out.data() + start, end - start);
    start = end + 1;
    if (skip_next) {  // the original path of a rename record
      skip_next = false;
      continue;
    }
    // The shortest useful record is "? x"; this also makes rec[2] readable.
    if (rec.size() < 3) continue;
    GitFileStatus f;
    std::string_view path;
    switch (rec[0]) {
      case '1':
      case '2':
        if (rec.size() < 4) continue;
        // A rename record has one field more than an ordinary one before its path, the similarity
        // score.
        path = after_fields(rec, rec[0] == '1' ? 8 : 9);
        // Set before the checks below, so a dropped rename record still takes its original path
        // with it.
        skip_next = rec[0] == '2';
        f.staged = staged_of(rec[2]);
        f.unstaged = unstaged_of(rec[3]);
        break;
      case 'u':
        path = after_fields(rec, 10);
        f.staged = "C";
        f.unstaged = "C";
        break;
      case '?':
        path = rec.substr(2);
        f.unstaged = "A";
        break;
      default:
        // Headers and ignored files end up here.
        continue;
    }
    if (path.empty()) continue;
    if (!f.staged && !f.unstaged) continue;
    f.path = std::string(path);
    files.push_back(std::move(f));
  }
  return files;
}

base::Result<std::vector<GitFileStatus>> program_status_files(const std::string& root,
                                                              const std::vector<std::string>& paths) {
  // Read-only, and nothing of the repository's configuration that would run a program other
  // than the filter drivers the status needs.
  std::vector<std::string> args = {"--no-optional-locks", "--literal-pathspecs", "-c", "core.fsmonitor=false",
                                   "status", "--porcelain=v2", "-z", "--untracked-files=all", "--no-renames",
                                   "--ignore-submodules=none"};
  if (!paths.empty()) {
    // Keeps a path that starts with a dash from being read as an option.
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  BASE_TRY(run, run_git_raw(root, args));
  if (!run.success) return base::Err(trim_unicode_white_space(base::lossy_utf8(run.err)));
  return parse_porcelain_v2(run.out);
}

}  // namespace gitcmd
