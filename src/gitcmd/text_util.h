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

}  // namespace gitcmd
