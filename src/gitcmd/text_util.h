// Small text helpers of the branch, remote, conflict and line-staging commands.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace gitcmd {

// `s` without Unicode white space at either end (the set a user would call blanks: ASCII
// white space, NEL, NBSP, the U+2000 block, line and paragraph separators, ideographic space).
std::string trim_white_space(std::string_view s);

// `s` with ASCII letters lower-cased; the texts matched against it are all ASCII.
std::string ascii_lower(std::string_view s);

// True when `haystack` contains any of `needles`.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles);

}  // namespace gitcmd
