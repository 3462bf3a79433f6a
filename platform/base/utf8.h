// UTF-8 helpers shared by every layer that turns bytes into JSON text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD, using the maximal-subpart rule
// (the same replacement a browser's TextDecoder makes).
std::string lossy_utf8(std::string_view s);

// Length of the well-formed sequence starting at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// Number of bytes at the end of `s` that begin a well-formed but incomplete character
// (0 to 3); they may be completed by bytes that have not arrived yet.
std::size_t utf8_incomplete_tail(std::string_view s);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_char_count(std::string_view s);

}  // namespace base
