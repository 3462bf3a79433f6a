/*
 * Turns two comma-separated pattern lists into a pair of glob lists and tests paths against them.
 * build_glob_filters cuts each list with split_patterns and parses the pieces through add_all,
 * stopping at the first bad one; passes then asks the include list first and the exclude list
 * second.
 */
#include "fscmd/filters.h"

namespace fscmd {

namespace {

base::Status add_all(const std::string& list, const char* which, walk::GlobList& into) {
  for (const std::string& piece : split_patterns(list)) {
    auto glob = walk::Glob::parse(piece);
    if (!glob) return base::Err(std::string("invalid ") + which + " pattern '" + piece + "': " + glob.error());
    // A piece can parse to no glob at all; it is skipped without an error.
    if (*glob) into.add(std::move(**glob));
  }
  return {};
}

}  // namespace

std::vector<std::string> split_patterns(const std::string& list) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    // A comma within braces splits too: "{a,b}" gives "{a" and "b}".
    std::size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    std::size_t a = pos, b = comma;
    while (a < b && isspace(static_cast<unsigned char>(list[a]))) ++a;
    while (b > a && isspace(static_cast<unsigned char>(list[b - 1]))) --b;
    if (b > a) out.push_back(list.substr(a, b - a));
    pos = comma + 1;
  }
  return out;
}

base::Result<GlobFilters> build_glob_filters(const std::string& include, const std::string& exclude) {
  GlobFilters f;
  BASE_CHECK(add_all(include, "include", f.include));
  BASE_CHECK(add_all(exclude, "exclude", f.exclude));
  return f;
}

bool GlobFilters::passes(std::string_view rel) const {
  std::size_t slash = rel.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (!include.empty()) {
    // A plain pattern reads as kIgnore in list terms ("selected"), a "!" pattern as kKeep.
    walk::Verdict v = include.match(rel, name, false);
    if (v == walk::Verdict::kKeep) return false;
    // A match is demanded only when the list has a plain pattern: with "!*.md" alone, files that
    // match nothing still pass.
    if (v == walk::Verdict::kNone && include.has_plain()) return false;
  }
  if (!exclude.empty() && exclude.match(rel, name, false) == walk::Verdict::kIgnore) return false;
  return true;
}

}  // namespace fscmd
