/*
 * Turns ignore-pattern lines into Glob objects and decides whether a path matches them.
 * GlobList::from_ignore_text splits a text into lines and hands each to Glob::parse, which strips
 * the markers into flags, checks the rest and picks a comparison: exact, by suffix, or through the
 * recursive matcher behind wildmatch. GlobList::match then asks the stored patterns from last to
 * first. Parsing and matching read brackets with the same function, so both agree on where an
 * expression ends.
 */
#include "walk/glob.h"

#include <cstring>

namespace walk {

namespace {

// Tells an enclosing star whether trying a later start is worthwhile. After kNoMatch it is; after
// kAbortAll it is not, as the text ran out or a bracket was malformed. After kAbortToStarStar a
// single star was stopped by "/", so only a "**" further out can go on.
enum class Wild { kMatch, kNoMatch, kAbortAll, kAbortToStarStar };

// One character at s[i]: its code point and byte length. A byte that starts no well-formed
// sequence stands for itself, so that every name can be matched.
struct Char {
  char32_t cp;
  std::size_t len;
};

Char decode(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {b, 1};
  // The mask keeps the payload bits of the lead byte. For C3 A9, len is 2 and the mask 0x1F,
  // giving 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

bool posix_class(std::string_view name, char32_t c, bool* known) {
  *known = true;
  // Characters beyond ASCII belong to no class here, and the is* functions must not be given such
  // values. The name is not looked at on this path, so `known` stays true.
  if (c > 0x7F) return false;
  int ch = static_cast<int>(c);
  if (name == "alnum") return isalnum(ch);
  if (name == "alpha") return isalpha(ch);
  if (name == "blank") return ch == ' ' || ch == '\t';
  if (name == "cntrl") return iscntrl(ch);
  if (name == "digit") return isdigit(ch);
  if (name == "graph") return isgraph(ch);
  if (name == "lower") return islower(ch);
  if (name == "print") return isprint(ch);
  if (name == "punct") return ispunct(ch);
  if (name == "space") return isspace(ch);
  if (name == "upper") return isupper(ch);
  if (name == "xdigit") return isxdigit(ch);
  *known = false;
  return false;
}

// Reads the bracket expression that starts after "[" at pattern[p]. Sets `end` to the index
// after its "]" and `matched` to whether `c` belongs to it. Returns an error text for a
// malformed expression.
const char* bracket(std::string_view pat, std::size_t p, char32_t c, std::size_t* end, bool* matched) {
  bool negate = false;
  if (p < pat.size() && (pat[p] == '!' || pat[p] == '^')) {
    negate = true;
    ++p;
  }
  bool hit = false;
  // A "]" in first place, also after "!" or "^", is a member and not the end: "[]a]" matches "]"
  // or "a".
  bool first = true;
  for (;;) {
    if (p >= pat.size()) return "unclosed character class; missing ']'";
    if (pat[p] == ']' && !first) {
      ++p;
      break;
    }
    first = false;
    if (pat[p] == '[' && p + 1 < pat.size() && pat[p + 1] == ':') {
      // Without a closing ":]" the "[" is read below as an ordinary member.
      std::size_t close = pat.find(":]", p + 2);
      if (close != std::string_view::npos) {
        bool known;
        if (posix_class(pat.substr(p + 2, close - p - 2), c, &known)) hit = true;
        if (!known) return "invalid character class";
        p = close + 2;
        continue;
      }
    }
    auto read_char = [&](char32_t* out) -> const char* {
      if (pat[p] == '\\') {
        ++p;
        if (p >= pat.size()) return "dangling '\\'";
      }
      Char ch = decode(pat, p);
      *out = ch.cp;
      p += ch.len;
      return nullptr;
    };
    char32_t lo;
    if (const char* e = read_char(&lo)) return e;
    char32_t hi = lo;
    // A "-" right before "]" is no range: "[a-]" holds "a" and "-", the latter read by the next
    // round.
    if (p + 1 < pat.size() && pat[p] == '-' && pat[p + 1] != ']') {
      ++p;
      if (const char* e = read_char(&hi)) return e;
      if (hi < lo) return "invalid range in character class";
    }
    if (c >= lo && c <= hi) hit = true;
  }
  *end = p;
  *matched = hit != negate;
  return nullptr;
}

// Takes indexes rather than shortened views, because the "**" case looks back at the character
// before the stars even when it runs in a recursive call.
Wild dowild(std::string_view pat, std::size_t p, std::string_view text, std::size_t t) {
  while (p < pat.size()) {
    char pc = pat[p];
    // Only stars can match nothing. This check also lets the cases below read text[t] without
    // testing its bounds.
    if (t >= text.size() && pc != '*') return Wild::kAbortAll;
    switch (pc) {
      case '\\':
        ++p;
        if (p >= pat.size() || pat[p] != text[t]) return Wild::kNoMatch;
        ++p;
        ++t;
        break;
      case '?':
        if (text[t] == '/') return Wild::kNoMatch;
        t += decode(text, t).len;
        ++p;
        break;
      case '[': {
        // Tested before the class is read, since a negated one such as "[!a]" would otherwise
        // accept "/".
        if (text[t] == '/') return Wild::kNoMatch;
        Char c = decode(text, t);
        std::size_t end;
        bool matched;
        if (bracket(pat, p + 1, c.cp, &end, &matched)) return Wild::kAbortAll;
        if (!matched) return Wild::kNoMatch;
        p = end;
        t += c.len;
        break;
      }
      case '*': {
        bool match_slash = false;
        std::size_t start = p;
        while (p < pat.size() && pat[p] == '*') ++p;
        // Two or more stars cross "/" only when they fill a whole segment; in "a**b" they act as a
        // single one.
        if (p - start >= 2) {
          bool after_boundary = start == 0 || pat[start - 1] == '/';
          bool before_boundary = p == pat.size() || pat[p] == '/';
          if (after_boundary && before_boundary) {
            // "**/" may stand for no folder at all.
            if (p < pat.size() && dowild(pat, p + 1, text, t) == Wild::kMatch) return Wild::kMatch;
            match_slash = true;
          }
        }
        if (p == pat.size()) {
          if (!match_slash && text.find('/', t) != std::string_view::npos) return Wild::kNoMatch;
          return Wild::kMatch;
        }
        // A single star before "/" has to take exactly the rest of this segment, so it jumps to
        // the next slash without trying shorter matches. The main loop then matches the slash
        // itself.
        if (!match_slash && pat[p] == '/') {
          std::size_t slash = text.find('/', t);
          if (slash == std::string_view::npos) return Wild::kNoMatch;
          t = slash;
          break;
        }
        bool literal_next = pat[p] != '*' && pat[p] != '?' && pat[p] != '[' && pat[p] != '\\';
        while (t < text.size()) {
          if (literal_next) {
            // Skip ahead to the next place where the literal after the star can match.
            while (t < text.size() && text[t] != pat[p] && (match_slash || text[t] != '/')) t++;
            if (t >= text.size() || text[t] != pat[p]) return Wild::kNoMatch;
          }
          Wild r = dowild(pat, p, text, t);
          if (r != Wild::kNoMatch) {
            // A "**" may carry on past the slash that stopped an inner single star; a match or
            // kAbortAll is final for both kinds.
            if (!match_slash || r != Wild::kAbortToStarStar) return r;
          } else if (!match_slash && text[t] == '/') {
            return Wild::kAbortToStarStar;
          }
          t += decode(text, t).len;
        }
        // The text is used up, and a later start for an outer star would leave even less of it.
        return Wild::kAbortAll;
      }
      default:
        if (pc != text[t]) return Wild::kNoMatch;
        ++p;
        ++t;
    }
  }
  return t == text.size() ? Wild::kMatch : Wild::kNoMatch;
}

bool is_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Drops trailing blanks unless the last one is escaped with "\".
std::string_view trim_trailing_blanks(std::string_view s) {
  std::size_t cut = std::string_view::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      cut = std::string_view::npos;
    } else if (s[i] == ' ') {
      if (cut == std::string_view::npos) cut = i;
    } else {
      cut = std::string_view::npos;
    }
  }
  return cut == std::string_view::npos ? s : s.substr(0, cut);
}

// Checks that every bracket expression closes and every escape has its character.
const char* validate(std::string_view body) {
  for (std::size_t p = 0; p < body.size(); ++p) {
    if (body[p] == '\\') {
      if (p + 1 >= body.size()) return "dangling '\\'";
      ++p;
    } else if (body[p] == '[') {
      std::size_t end;
      bool matched;
      // The probe must be ASCII: for a character above 0x7F, posix_class would not report an
      // unknown class name.
      if (const char* e = bracket(body, p + 1, 'a', &end, &matched)) return e;
      p = end - 1;
    }
  }
  return nullptr;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) {
  return dowild(pattern, 0, text, 0) == Wild::kMatch;
}

// The steps depend on their order. "!/build/" loses "!" (negated), then the trailing "/" (folders
// only), then the leading "/" (anchored), which leaves the literal "build".
base::Result<std::optional<Glob>> Glob::parse(std::string_view text) {
  Glob g;
  g.source_ = std::string(text);
  std::string_view s = trim_trailing_blanks(text);
  // A first character written as "\#" or "\!" passes both tests, because they see the backslash.
  if (s.empty() || s[0] == '#') return std::optional<Glob>();
  if (s[0] == '!') {
    g.negated_ = true;
    s.remove_prefix(1);
  }
  if (!s.empty() && s.back() == '/' && (s.size() < 2 || s[s.size() - 2] != '\\')) {
    g.dir_only_ = true;
    s.remove_suffix(1);
  }
  // Runs after the trailing "/" is gone, so "build/" stays unanchored while "a/b" does not.
  if (s.find('/') != std::string_view::npos) {
    g.anchored_ = true;
    if (s[0] == '/') s.remove_prefix(1);
  }
  if (s.empty()) return std::optional<Glob>();
  if (const char* e = validate(s)) return base::Err(e);
  g.body_ = std::string(s);
  bool any_special = false;
  for (char c : s) any_special = any_special || is_special(c);
  if (!any_special) {
    g.kind_ = Kind::kLiteral;
    g.literal_ = g.body_;
  } else if (!g.anchored_ && s[0] == '*' && s.size() > 1) {
    // "*.o" can be compared by its ending ".o" alone. This holds only for unanchored patterns,
    // whose target is a single name with no "/" for the star to cross.
    bool rest_plain = true;
    for (char c : s.substr(1)) rest_plain = rest_plain && !is_special(c);
    if (rest_plain) {
      g.kind_ = Kind::kSuffix;
      g.literal_ = std::string(s.substr(1));
    }
  }
  return std::optional<Glob>(std::move(g));
}

bool Glob::matches(std::string_view rel, std::string_view name, bool is_dir) const {
  // Files inside such a folder do not match by themselves; the walker leaves them out by not
  // entering an ignored folder.
  if (dir_only_ && !is_dir) return false;
  std::string_view target = anchored_ ? rel : name;
  switch (kind_) {
    case Kind::kLiteral:
      return target == literal_;
    case Kind::kSuffix:
      // The length test comes first, or the subtraction would wrap for a name shorter than the
      // suffix.
      return target.size() >= literal_.size() &&
             std::memcmp(target.data() + target.size() - literal_.size(), literal_.data(), literal_.size()) == 0;
    case Kind::kGeneral:
      break;
  }
  return wildmatch(body_, target);
}

GlobList GlobList::from_ignore_text(std::string_view text) {
  GlobList list;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto parsed = Glob::parse(line);
    // The outer test drops invalid patterns, the inner one blank lines and comments, so a bad line
    // costs only itself.
    if (parsed && *parsed) list.add(std::move(**parsed));
  }
  return list;
}

void GlobList::add(Glob glob) {
  // Lets the walker skip building a prefixed path when no pattern in the list looks at more than
  // the name.
  has_anchored_ = has_anchored_ || glob.anchored();
  has_plain_ = has_plain_ || !glob.negated();
  globs_.push_back(std::move(glob));
}

// With "*.log" followed by "!keep.log", the name "keep.log" gives kKeep. That differs from kNone:
// the walker stops at kKeep, but goes on to its next list after kNone.
Verdict GlobList::match(std::string_view rel, std::string_view name, bool is_dir) const {
  for (auto it = globs_.rbegin(); it != globs_.rend(); ++it) {
    if (it->matches(rel, name, is_dir)) return it->negated() ? Verdict::kKeep : Verdict::kIgnore;
  }
  return Verdict::kNone;
}

}  // namespace walk
