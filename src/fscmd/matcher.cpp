/*
 * Finds and replaces text line by line, with an RE2 expression or a literal needle.
 * Matcher::create prepares one of three modes: a compiled regex, the needle as given, or a folded
 * needle with its failure table. may_match is the quick test on a whole text and may say yes
 * without a hit; scan splits the text into lines, has find_in_line collect byte ranges and turns
 * these into columns and lengths in characters. replace_hit works on one hit's text alone. Hits
 * hold views into the scanned text, which must outlive them.
 */
#include "fscmd/matcher.h"

#include <locale.h>
#include <string.h>
#include <wctype.h>

#include <re2/re2.h>

namespace fscmd {

namespace {

// Written without brackets so that translate_regex can wrap them as a class of their own or splice
// them into a class the user has opened.
constexpr std::string_view kWordBody = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view kDigitBody = "\\p{Nd}";
constexpr std::string_view kSpaceBody = "\\t\\n\\x{0B}\\f\\r \\x{85}\\p{Z}";

// Expects i at the start of a character; the lead byte gives the length and the mask strips its
// marker bits. For E2 84 AA, n is 3, the mask 0x0F leaves 2, and the two steps give 0x84 and then
// 0x212A. A sequence cut off by the end of s is taken as one byte with its own value, so nothing
// past the end is read.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *len = 1;
    return b;
  }
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? b : b & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *len = n;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

namespace {

// Made once and kept for the life of the process, so folding does not depend on the locale the
// program runs in. It is null when the system has no C.UTF-8, and fold_char then leaves characters
// outside ASCII as they are.
locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Folds a whole text for the whole-text pre-test of a case-insensitive literal.
void fold_text(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    std::size_t len;
    char32_t c = decode_at(text, i, &len);
    append_utf8(out, fold_char(c));
    i += len;
  }
}

// The fold of a text for a needle that folds to ASCII only: the one character outside ASCII
// whose lower-case form is ASCII (KELVIN SIGN, to "k") is folded, everything else outside
// ASCII is kept as it is, since it can never equal an ASCII needle character.
void fold_text_for_ascii(std::string_view text, std::string& out) {
  // The text can only shrink, three bytes becoming one for the KELVIN SIGN, so its own size is
  // enough room and the final resize cuts the rest.
  out.resize(text.size());
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x84' && text[i + 2] == '\xAA') {
      out[o++] = 'k';
      i += 2;
      continue;
    }
    out[o++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  }
  out.resize(o);
}

// Whether a "(?" group at pattern[i] sets the multi-line flag (m) in any way.
bool touches_multiline(std::string_view p) {
  // The inner loop stops at the first character that is neither a letter nor "-", so the name in
  // "(?P<m>" is not taken for the flag while "(?i-m)" is found. An escaped "\(?m" also counts,
  // which merely costs the pre-test.
  for (std::size_t i = p.find("(?"); i != std::string_view::npos; i = p.find("(?", i + 2)) {
    for (std::size_t k = i + 2; k < p.size() && p[k] != ')' && p[k] != ':'; ++k) {
      if (p[k] == 'm') return true;
      if (!isalpha(static_cast<unsigned char>(p[k])) && p[k] != '-') break;
    }
  }
  return false;
}

// Rust-style replacement expansion: "$$" is "$", "${name}" and "$name" (the longest run of
// letters, digits and "_") name a group by number or name, unknown groups give nothing, a
// "$" that starts no reference stays.
std::string expand(const std::string& replacement, const re2::RE2& re, const std::vector<re2::StringPiece>& groups) {
  const auto& names = re.NamedCapturingGroups();
  auto group_text = [&](std::string_view ref) -> std::string_view {
    std::string_view digits = ref;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    // Ten digits hold UINT32_MAX and keep stoull from overflowing; a longer or larger number is
    // looked up as a name instead.
    bool numeric = !digits.empty() && digits.size() <= 10;
    for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
    if (numeric) {
      uint64_t n = std::stoull(std::string(digits));
      if (n <= UINT32_MAX) {
        if (n < groups.size() && groups[n].data()) return {groups[n].data(), groups[n].size()};
        return {};
      }
    }
    auto it = names.find(std::string(ref));
    if (it != names.end() && static_cast<std::size_t>(it->second) < groups.size() && groups[it->second].data())
      return {groups[it->second].data(), groups[it->second].size()};
    return {};
  };
  auto cap_letter = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string out;
  std::size_t i = 0;
  while (i < replacement.size()) {
    std::size_t dollar = replacement.find('$', i);
    if (dollar == std::string::npos) break;
    out.append(replacement, i, dollar - i);
    i = dollar;
    if (i + 1 < replacement.size() && replacement[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (i + 1 < replacement.size() && replacement[i + 1] == '{') {
      std::size_t close = replacement.find('}', i + 2);
      if (close != std::string::npos) {
        out.append(group_text(std::string_view(replacement).substr(i + 2, close - i - 2)));
        i = close + 1;
        continue;
      }
      out += '$';
      ++i;
      continue;
    }
    // "$1a" therefore asks for a group called "1a"; "${1}a" is the way to put a letter after group
    // 1.
    std::size_t end = i + 1;
    while (end < replacement.size() && cap_letter(replacement[end])) ++end;
    if (end == i + 1) {
      out += '$';
      ++i;
      continue;
    }
    out.append(group_text(std::string_view(replacement).substr(i + 1, end - i - 1)));
    i = end;
  }
  out.append(replacement, i, std::string::npos);
  return out;
}

}  // namespace

char32_t fold_char(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  // U+0130 lowers to two characters, so it can only ever equal itself.
  if (c == 0x130) return c;
  locale_t loc = utf8_locale();
  if (!loc) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

std::string translate_regex(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char e = p[i + 1];
      if (e == 'Q') {
        // Quoted text is copied as it stands, up to \E or the end of the pattern, since a \w in it
        // means those two characters.
        std::size_t end = p.find("\\E", i + 2);
        std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop - 1;
        continue;
      }
      // Outside a class \D becomes [^\p{Nd}]; inside one, [\d_] becomes [\p{Nd}_]. A negated form
      // inside a class cannot be spliced in as a plain list and is passed on unchanged. Other
      // escapes are copied as a pair, so the bracket in \[ or \] does not open or close a class.
      std::string_view body = e == 'w' || e == 'W' ? kWordBody : e == 'd' || e == 'D' ? kDigitBody
                              : e == 's' || e == 'S' ? kSpaceBody : std::string_view();
      bool negated = e == 'W' || e == 'D' || e == 'S';
      if (!body.empty() && in_class && !negated) {
        out.append(body);
      } else if (!body.empty() && !in_class) {
        out += negated ? "[^" : "[";
        out.append(body);
        out += ']';
      } else {
        out += c;
        out += e;
      }
      ++i;
      continue;
    }
    if (in_class) {
      // A named set such as [:alpha:] is copied whole, or its "]" would be taken for the end of
      // the class.
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        std::size_t close = p.find(":]", i + 2);
        if (close != std::string_view::npos) {
          out.append(p.substr(i, close + 2 - i));
          i = close + 1;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      // A "]" directly after "[" or "[^" is a member of the class, not its end.
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    // "(?<=" and "(?<!" are look-behinds, not names; they go through unchanged and RE2 rejects
    // them.
    if (c == '(' && p.substr(i, 3) == "(?<" && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
      out += "(?P<";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::vector<LinePiece> split_lines_keep_eol(std::string_view text) {
  std::vector<LinePiece> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back({text, {}});
      break;
    }
    std::size_t body_end = nl > 0 && text[nl - 1] == '\r' ? nl - 1 : nl;
    out.push_back({text.substr(0, body_end), text.substr(body_end, nl + 1 - body_end)});
    text.remove_prefix(nl + 1);
  }
  return out;
}

base::Result<Matcher> Matcher::create(const std::string& query, bool case_sensitive, bool is_regex) {
  Matcher m;
  m.case_sensitive_ = case_sensitive;
  if (is_regex) {
    std::string translated = translate_regex(query);
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(case_sensitive);
    m.regex_ = std::make_shared<re2::RE2>(translated, opts);
    if (!m.regex_->ok()) return base::Err("invalid regex: " + m.regex_->error());
    // The whole-text pre-test must never miss a line's hit: in multi-line mode "^" and "$"
    // meet every line start and end. Texts with "\r" or expressions using \A, \z or their own
    // "m" flag are scanned line by line without it.
    if (query.find("\\A") == std::string::npos && query.find("\\z") == std::string::npos &&
        !touches_multiline(query)) {
      auto whole = std::make_shared<re2::RE2>("(?m)(?:" + translated + ")", opts);
      // If the wrapped form does not compile, whole_text_ stays null and may_match answers true
      // for every text.
      if (whole->ok()) m.whole_text_ = whole;
    }
    return m;
  }
  if (case_sensitive) {
    m.needle_ = query;
  } else {
    for (std::size_t i = 0; i < query.size();) {
      std::size_t len;
      char32_t c = fold_char(decode_at(query, i, &len));
      m.folded_needle_ += c;
      append_utf8(m.folded_needle_utf8_, c);
      i += len;
    }
    // failure_[i] is the length of the longest proper prefix of the needle that also ends at i,
    // which is how much of a match survives a mismatch. For "aab" the table is 0, 1, 0.
    m.failure_.assign(m.folded_needle_.size(), 0);
    for (std::size_t i = 1, k = 0; i < m.folded_needle_.size(); ++i) {
      while (k > 0 && m.folded_needle_[i] != m.folded_needle_[k]) k = m.failure_[k - 1];
      if (m.folded_needle_[i] == m.folded_needle_[k]) ++k;
      m.failure_[i] = k;
    }
  }
  return m;
}

bool Matcher::may_match(std::string_view text) const {
  if (regex_) {
    // In the raw text "$" meets a line end only before "\n", while find_in_line sees the line
    // without its "\r"; the whole-text test could miss such a hit.
    if (!whole_text_ || text.find('\r') != std::string_view::npos) return true;
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *whole_text_);
  }
  if (case_sensitive_) return memmem(text.data(), text.size(), needle_.data(), needle_.size()) != nullptr;
  thread_local std::string folded;
  bool ascii = true;
  for (char c : folded_needle_utf8_) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii)
    fold_text_for_ascii(text, folded);
  else
    fold_text(text, folded);
  return memmem(folded.data(), folded.size(), folded_needle_utf8_.data(), folded_needle_utf8_.size()) != nullptr;
}

void Matcher::find_in_line(std::string_view line, std::vector<std::pair<std::size_t, std::size_t>>& out,
                           std::size_t max_hits) const {
  if (out.size() >= max_hits) return;
  if (regex_) {
    re2::StringPiece text(line.data(), line.size());
    re2::StringPiece m;
    std::size_t pos = 0;
    while (pos <= line.size() && out.size() < max_hits) {
      // The whole line is passed with a start position, not a shortened line, so "^" and "\b"
      // still see what precedes pos.
      if (!regex_->Match(text, pos, line.size(), re2::RE2::UNANCHORED, &m, 1)) break;
      std::size_t start = static_cast<std::size_t>(m.data() - line.data());
      // An empty match is no hit; the search moves on by one whole character so that it ends and
      // splits none. "x*" on "axx" is empty at 0, then hits (1, 2), then is empty at 3 and stops.
      if (m.empty()) {
        if (start >= line.size()) break;
        std::size_t len;
        decode_at(line, start, &len);
        pos = start + len;
        continue;
      }
      out.emplace_back(start, m.size());
      pos = start + m.size();
    }
    return;
  }
  if (case_sensitive_) {
    if (needle_.empty()) return;
    // memmem is linear in the worst case, unlike a naive scan.
    for (std::size_t pos = 0; pos + needle_.size() <= line.size() && out.size() < max_hits;) {
      const void* at = memmem(line.data() + pos, line.size() - pos, needle_.data(), needle_.size());
      if (!at) break;
      std::size_t found = static_cast<std::size_t>(static_cast<const char*>(at) - line.data());
      out.emplace_back(found, needle_.size());
      pos = found + needle_.size();
    }
    return;
  }
  if (folded_needle_.empty()) return;
  // Knuth-Morris-Pratt over the line's folded characters, folded as they are reached (the
  // byte offset of each kept): linear whatever the needle, and no further than the hits
  // wanted; after a hit the state starts afresh so hits never overlap.
  thread_local std::vector<std::size_t> offsets;
  offsets.clear();
  const std::size_t n = folded_needle_.size();
  std::size_t matched = 0;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t len;
    char32_t ch = fold_char(decode_at(line, i, &len));
    offsets.push_back(i);
    i += len;
    while (matched > 0 && ch != folded_needle_[matched]) matched = failure_[matched - 1];
    if (ch == folded_needle_[matched]) ++matched;
    if (matched == n) {
      // Needle "aab" on "aaab": the third "a" drops matched from 2 to 1 and raises it to 2 again,
      // "b" completes it, and the hit starts at offsets[4 - 3], byte 1. The length comes from the
      // line, as a folded character can differ in size: "k" meets a three-byte KELVIN SIGN.
      std::size_t start = offsets[offsets.size() - n];
      out.emplace_back(start, i - start);
      if (out.size() >= max_hits) return;
      matched = 0;
    }
  }
}

std::vector<LineHit> Matcher::scan(std::string_view text, std::size_t max_hits) const {
  std::vector<LineHit> hits;
  std::vector<std::pair<std::size_t, std::size_t>> found;
  uint32_t number = 0;
  for (const LinePiece& piece : split_lines_keep_eol(text)) {
    if (hits.size() >= max_hits) break;
    ++number;
    found.clear();
    find_in_line(piece.body, found, max_hits - hits.size());
    // Characters are counted from the previous hit on, not from the line start, so many hits on a
    // long line stay linear. For "é" in "é=é" the second hit is at byte 3 with two characters
    // before it, so its column is 3 and its length 1.
    std::size_t counted_to = 0, chars_before = 0;
    for (auto [offset, length] : found) {
      if (hits.size() >= max_hits) break;
      chars_before += count_chars(piece.body.substr(counted_to, offset - counted_to));
      counted_to = offset;
      LineHit hit;
      hit.line_text = piece.body;
      hit.byte_offset = offset;
      hit.byte_length = length;
      hit.line = number;
      hit.column = static_cast<uint32_t>(chars_before + 1);
      hit.length = static_cast<uint32_t>(count_chars(piece.body.substr(offset, length)));
      hits.push_back(hit);
    }
  }
  return hits;
}

std::string Matcher::replace_hit(std::string_view hit, const std::string& replacement) const {
  if (!regex_) return replacement;
  int n = regex_->NumberOfCapturingGroups() + 1;
  // Group 0 is the whole match. With "(\w+)=(\w+)", hit "a=b" and replacement "$2=$1", the result
  // is "b=a".
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
  re2::StringPiece text(hit.data(), hit.size());
  if (!regex_->Match(text, 0, hit.size(), re2::RE2::UNANCHORED, groups.data(), n)) return std::string(hit);
  std::size_t start = static_cast<std::size_t>(groups[0].data() - hit.data());
  std::string out(hit.substr(0, start));
  out += expand(replacement, *regex_, groups);
  out.append(hit.substr(start + groups[0].size()));
  return out;
}

}  // namespace fscmd
