// UTF-8 helpers shared by every layer that turns bytes into JSON text.
#pragma once

#include <cstddef>
#include <optional>
#include <cstdint>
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

// Names on disk are bytes, the page's strings are text. A name travels as its path text: valid
// UTF-8 unchanged, and each byte that is not part of a valid sequence as the lone surrogate
// U+DC00 + byte (U+DC80..U+DCFF), held here in its three-byte form (ED B2..B3 80..BF). The JSON
// writer sends those as "\udcXX" escapes, which JavaScript strings keep and JSON.stringify sends
// back, and the argument reader turns the escapes into this form again. Every path a command
// writes out goes through `path_text`; every path argument comes back through `path_bytes`.
std::string path_text(std::string_view bytes);

// The bytes of a path text, or nothing when `text` is not one that `path_text` makes: another
// surrogate or ill-formed sequence, or escaped bytes that together form valid UTF-8 (that name
// has a single form: the text itself).
std::optional<std::string> path_bytes(std::string_view text);

// The byte that the three bytes at text[i] escape (see `path_text`), or -1 when they are not an
// escaped byte.
int escaped_path_byte(std::string_view text, std::size_t i);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_char_count(std::string_view s);

// Appends code point `cp` (at most 0x10FFFF) as UTF-8.
void append_utf8(std::string& out, uint32_t cp);

// The value of the four hex digits at s[at] (as in a JSON "\u" escape), or -1.
int hex4(std::string_view s, std::size_t at);

}  // namespace base
