#include "fscmd/replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <tuple>

#include "fscmd/confine.h"
#include "fscmd/os_error.h"
#include "fscmd/write.h"

namespace fscmd {

base::Status replace_file_content(const std::string& abs, const std::string& content) {
  struct stat st;
  if (stat(abs.c_str(), &st) != 0) return os_error(errno);
  std::string tmpl = join_path(parent_path(abs), "." + file_name(abs) + ".replace-XXXXXX");
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  int err = fchmod(fd, st.st_mode & 07777) != 0 ? errno : 0;
  if (!err) err = write_all(fd, content);
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmpl.c_str(), abs.c_str()) != 0) err = errno;
  if (err) {
    unlink(tmpl.c_str());
    return os_error(err);
  }
  return {};
}

base::Result<std::vector<ReplaceSummary>> replace_in_files(const std::string& root, const SearchQuery& q,
                                                           const std::string& replacement,
                                                           const std::optional<std::vector<ReplaceTarget>>& targets) {
  std::vector<ReplaceSummary> out;
  if (q.query.empty()) return out;
  BASE_TRY(matcher, Matcher::create(q.query, q.case_sensitive, q.is_regex));
  BASE_TRY(candidates, candidate_files(root, q));
  std::set<std::tuple<std::string, uint32_t, uint32_t>> chosen;
  if (targets) {
    for (const ReplaceTarget& t : *targets) chosen.emplace(t.path, t.line, t.column);
  }
  for (const Candidate& c : candidates) {
    auto text = load_candidate(c);
    if (!text || !matcher.may_match(*text)) continue;
    std::vector<LineHit> selected;
    for (const LineHit& hit : matcher.scan(*text)) {
      if (!targets || chosen.count({c.path, hit.line, hit.column})) selected.push_back(hit);
    }
    if (selected.empty()) continue;
    std::vector<std::string> lines;
    for (const LinePiece& piece : split_lines_keep_eol(*text)) {
      lines.emplace_back(piece.body);
      lines.back().append(piece.ending);
    }
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
      std::string& line = lines[it->line - 1];
      std::string_view hit_text = std::string_view(line).substr(it->byte_offset, it->byte_length);
      line.replace(it->byte_offset, it->byte_length, matcher.replace_hit(hit_text, replacement));
    }
    std::string result;
    result.reserve(text->size());
    for (const std::string& line : lines) result += line;
    if (result == *text) continue;
    if (!replace_file_content(c.abs, result)) continue;
    out.push_back({c.path, static_cast<uint32_t>(selected.size())});
  }
  return out;
}

}  // namespace fscmd
