/*
 * Builds a matcher and the candidate list from the query, then loads, scans, edits in memory and
 * saves one file at a time. Offsets come from the same loaded text that is edited, so a caller's
 * targets only choose among fresh hits. A bad pattern or root ends the call before anything is
 * written.
 */
#include "fscmd/replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <tuple>

#include "fscmd/confine.h"
#include "fscmd/os_error.h"

namespace fscmd {

namespace {

// Saves a candidate's new text into the resolved file it was read from.
base::Status save_candidate(const Anchor& a, const Candidate& c, const std::string& content) {
  BASE_TRY(dir, open_resolved(a, parent_path(c.abs), O_PATH | O_DIRECTORY, c.path));
  if (int err = base::save_file_at(dir.get(), file_name(c.abs), content, false)) return below_error(err, c.path);
  return {};
}

}  // namespace

base::Result<std::vector<ReplaceSummary>> replace_in_files(const std::string& root, const SearchQuery& q,
                                                           const std::string& replacement,
                                                           const std::optional<std::vector<ReplaceTarget>>& targets) {
  std::vector<ReplaceSummary> out;
  if (q.query.empty()) return out;
  BASE_TRY(matcher, Matcher::create(q.query, q.case_sensitive, q.is_regex));
  BASE_TRY(candidates, candidate_files(root, q));
  std::set<std::tuple<std::string, uint32_t, uint32_t>> chosen;
  if (targets) {
    for (const ReplaceTarget& t : *targets) chosen.emplace(display_path(t.path), t.line, t.column);
  }
  // A file is known by its device and inode, and by its resolved path too: a file replaced
  // through a temporary file has a new inode by the time a link to it comes up.
  std::set<std::pair<dev_t, ino_t>> seen;
  std::set<std::string> seen_paths;
  for (const Candidate& c : candidates.files) {
    if (seen_paths.count(c.abs)) continue;
    auto loaded = load_candidate(candidates.anchor, c);
    if (!loaded || !seen.insert({loaded->dev, loaded->ino}).second) continue;
    seen_paths.insert(c.abs);
    const std::string& text = loaded->text;
    if (!matcher.may_match(text)) continue;
    std::vector<LineHit> selected;
    for (const LineHit& hit : matcher.scan(text)) {
      // A target counts only if path, line and column all equal a current hit; others are passed
      // over silently. An empty target list selects nothing, unlike an absent one.
      if (!targets || chosen.count({c.path, hit.line, hit.column})) selected.push_back(hit);
    }
    if (selected.empty()) continue;
    std::vector<std::string> lines;
    // Each element keeps its own line ending, so joining them restores untouched lines byte for
    // byte.
    for (const LinePiece& piece : split_lines_keep_eol(text)) {
      lines.emplace_back(piece.body);
      lines.back().append(piece.ending);
    }
    // With hits at bytes 2 and 8 of one line, 8 is replaced first, so 2 still points at its hit. A
    // newline in the replacement stays inside its element, so line - 1 remains the right index.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
      std::string& line = lines[it->line - 1];
      std::string_view hit_text = std::string_view(line).substr(it->byte_offset, it->byte_length);
      line.replace(it->byte_offset, it->byte_length, matcher.replace_hit(hit_text, replacement));
    }
    std::string result;
    result.reserve(text.size());
    for (const std::string& line : lines) result += line;
    // Replacing a hit with identical text leaves the file unwritten and without a summary.
    if (result == text) continue;
    auto saved = save_candidate(candidates.anchor, c, result);
    // A failed save does not stop the loop, and files already saved stay changed.
    if (!saved) {
      out.push_back({c.path, 0, saved.error()});
      continue;
    }
    out.push_back({c.path, static_cast<uint32_t>(selected.size()), {}});
  }
  return out;
}

}  // namespace fscmd
