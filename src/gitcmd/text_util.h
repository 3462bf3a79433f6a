// Matching the git program's output; trimming is trim_unicode_white_space (gitcmd/commit.h).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace gitcmd {

// `s` with ASCII letters lower-cased; the texts matched against it are all ASCII.
std::string ascii_lower(std::string_view s);

// True when `haystack` contains any of `needles`.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles);

// True when `a` and `b` differ in their line breaks in a way a comparison of lines without
// their breaks cannot show: they use different kinds of break ("\n", "\r\n", "\r"), or they
// are equal once every break is made the same.
bool line_breaks_differ(std::string_view a, std::string_view b);

}  // namespace gitcmd
