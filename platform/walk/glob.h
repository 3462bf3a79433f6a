// Git's ignore-file pattern syntax: one engine for ignore files, the walker and the search
// filters.
//
// A pattern is matched against a path relative to the folder it belongs to ("/" separators,
// no leading "/"). A pattern without "/" (other than a trailing one) matches the last path
// segment at any depth; one with "/" is anchored at its folder. "*" and "?" never cross "/",
// "**" does when it stands as a whole segment, a trailing "/" restricts a pattern to folders,
// and a leading "!" turns a match into a re-inclusion.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace walk {

class Glob {
 public:
  // Parses one pattern (already trimmed of its line ending). Returns no value for a blank
  // line or a comment, and an error text for a pattern that can never be valid (an unclosed
  // "[", a reversed range, a dangling "\").
  static base::Result<std::optional<Glob>> parse(std::string_view text);

  // Whether the pattern matches the entry. `rel` is the path relative to the pattern's
  // folder; `name` is its last segment (a suffix of `rel`).
  bool matches(std::string_view rel, std::string_view name, bool is_dir) const;

  bool negated() const { return negated_; }
  bool anchored() const { return anchored_; }
  const std::string& source() const { return source_; }

 private:
  enum class Kind { kLiteral, kSuffix, kGeneral };
  std::string source_;  // the text as written, for messages
  std::string body_;    // without "!", the leading "/" and the trailing "/"
  std::string literal_;  // kLiteral: the whole body; kSuffix: the body after its one "*"
  Kind kind_ = Kind::kGeneral;
  bool negated_ = false;
  bool dir_only_ = false;
  bool anchored_ = false;
};

// Git's wildmatch with path semantics: "*", "?" and classes never match "/", "**" as a whole
// segment matches any number of segments. Works on UTF-8 characters rather than bytes.
bool wildmatch(std::string_view pattern, std::string_view text);

// The outcome of a list of patterns for one entry: the last matching pattern decides.
enum class Verdict { kNone, kIgnore, kKeep };

// The patterns of one ignore file (or one filter list), in file order.
class GlobList {
 public:
  // Reads an ignore file's text: a leading byte-order mark is dropped, a "\r" before each
  // "\n" is dropped, unescaped trailing blanks are dropped, invalid patterns are skipped.
  static GlobList from_ignore_text(std::string_view text);
  void add(Glob glob);

  bool empty() const { return globs_.empty(); }
  std::size_t size() const { return globs_.size(); }
  bool has_anchored() const { return has_anchored_; }
  bool has_plain() const { return has_plain_; }
  // The verdict of the last pattern that matches, or kNone.
  Verdict match(std::string_view rel, std::string_view name, bool is_dir) const;

 private:
  std::vector<Glob> globs_;
  bool has_anchored_ = false;
  bool has_plain_ = false;
};

}  // namespace walk
