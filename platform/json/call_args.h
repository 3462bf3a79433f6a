// Decoding a call's JSON arguments, fast for big payloads (a file's text in write_file). Every
// caller decodes this way: the page's bridge, the headless runner, the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/args.h"

namespace jsonargs {

// The payload parsed by the SIMD parser into the same value the regular parser gives (same
// number kinds, last duplicate key wins), or nothing when that parser refuses it or when the
// result could differ (-0.0, invalid UTF-8): the caller then takes the regular path.
std::optional<nlohmann::json> parse_json_fast(std::string_view payload);

// A long text argument the page sent apart from the JSON ones (UTF-8, unescaped).
struct TextArgument {
  std::string name;
  std::string text;
};

// The arguments of a call: Args::parse, with the SIMD parser in front for big payloads, and the
// text argument sent apart (if any) put in as the string it is. Error texts are always those of
// Args::parse.
Args parse_call_args(std::string_view command, std::string_view payload,
                     std::optional<TextArgument> text = std::nullopt);

}  // namespace jsonargs
