/*
 * Byte-wise text helpers: ASCII case folding, substring search, and a test for texts whose
 * difference lies in their line breaks, which first compares the kinds of break and rewrites the
 * breaks only when the kinds settle nothing.
 */
#include "gitcmd/text_util.h"

namespace gitcmd {
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (haystack.find(n) != std::string_view::npos) return true;
  return false;
}

namespace {

// Which kinds of break a text uses: 1 "\n", 2 "\r\n", 4 "\r"; and the text with each break
// made "\n".
unsigned break_kinds(std::string_view s, std::string* unified) {
  unsigned kinds = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      kinds |= 1;
    } else if (s[i] == '\r') {
      bool pair = i + 1 < s.size() && s[i + 1] == '\n';
      kinds |= pair ? 2 : 4;
      if (pair) ++i;
      if (unified) unified->push_back('\n');
      continue;
    }
    if (unified) unified->push_back(s[i]);
  }
  return kinds;
}

}  // namespace

bool line_breaks_differ(std::string_view a, std::string_view b) {
  if (a == b) return false;
  unsigned ka = break_kinds(a, nullptr), kb = break_kinds(b, nullptr);
  // A text without breaks has kind 0 and settles nothing here; "a\r\nb\n" has 2 | 1 = 3, which
  // differs from the 1 of "a\nb\n".
  if (ka != 0 && kb != 0 && ka != kb) return true;
  std::string ua, ub;
  break_kinds(a, &ua);
  break_kinds(b, &ub);
  return ua == ub;
}

}  // namespace gitcmd
