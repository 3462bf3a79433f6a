// What search and replace look for, and how one text is scanned line by line.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace re2 {
class RE2;
}

namespace fscmd {

// One hit inside one line. Offsets are bytes within the line body; column and length count
// characters (column is 1-based).
struct LineHit {
  std::string_view line_text;
  std::size_t byte_offset = 0;
  std::size_t byte_length = 0;
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t length = 0;
};

struct LinePiece {
  std::string_view body;
  std::string_view ending;  // "\r\n", "\n" or "" for a last line without one
};

// Splits after every "\n"; no empty piece after a final "\n"; a lone "\r" stays in the body.
std::vector<LinePiece> split_lines_keep_eol(std::string_view text);

class Matcher {
 public:
  // A Unicode-aware regular expression (case-insensitive unless `case_sensitive`) or a literal
  // needle. Fails with "invalid regex: {engine's message}".
  static base::Result<Matcher> create(const std::string& query, bool case_sensitive, bool is_regex);

  // Leftmost non-overlapping non-empty hits of one line body, as (byte offset, byte length),
  // until `out` holds `max_hits`: a line of a quarter million one-letter hits costs no more
  // than the hits wanted.
  void find_in_line(std::string_view line, std::vector<std::pair<std::size_t, std::size_t>>& out,
                    std::size_t max_hits = SIZE_MAX) const;

  // False only when no line of `text` can hold a hit: a cheap whole-text test run first.
  bool may_match(std::string_view text) const;

  // The hits of `text`, in line order and left to right within a line; at most `max_hits`.
  std::vector<LineHit> scan(std::string_view text, std::size_t max_hits = SIZE_MAX) const;

  // The replacement text for one hit's text: the literal replacement, or for an expression
  // its first match in the hit replaced with "$" references expanded (the hit unchanged when
  // the expression does not match it alone).
  std::string replace_hit(std::string_view hit, const std::string& replacement) const;

  bool is_regex() const { return regex_ != nullptr; }

 private:
  std::shared_ptr<re2::RE2> regex_;
  std::shared_ptr<re2::RE2> whole_text_;  // the expression in multi-line mode, for may_match
  std::string needle_;                    // literal, case-sensitive
  std::u32string folded_needle_;          // literal, case-insensitive
  std::string folded_needle_utf8_;
  std::vector<std::size_t> failure_;  // prefix table of folded_needle_
  bool case_sensitive_ = true;
};

// The engine form of a user's expression: "(?<name>" becomes "(?P<name>", and \w \d \s (with
// \W \D \S) take their Unicode meaning.
std::string translate_regex(std::string_view pattern);

// Characters (Unicode scalar values) in a valid UTF-8 text.
std::size_t count_chars(std::string_view s);

// The lower-case form used for literal case-insensitive comparison (one character each).
char32_t fold_char(char32_t c);

}  // namespace fscmd
