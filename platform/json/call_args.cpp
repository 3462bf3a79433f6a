#include "json/call_args.h"

#include <cmath>

#include <simdjson.h>

#include "base/utf8.h"

namespace jsonargs {

namespace {

// Below this the regular parser costs a few microseconds; above it, about 15 ms per MiB.
constexpr std::size_t kFastPathBytes = 16 * 1024;

struct Unusable {};

nlohmann::json convert(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      nlohmann::json object = nlohmann::json::object();
      for (auto field : simdjson::dom::object(element)) {
        if (!base::is_valid_utf8(field.key)) throw Unusable{};
        object[std::string(field.key)] = convert(field.value);  // a later duplicate replaces
      }
      return object;
    }
    case element_type::ARRAY: {
      nlohmann::json array = nlohmann::json::array();
      for (auto item : simdjson::dom::array(element)) array.push_back(convert(item));
      return array;
    }
    case element_type::STRING: {
      std::string_view text = element.get_string().value_unsafe();
      if (!base::is_valid_utf8(text)) throw Unusable{};
      return std::string(text);
    }
    case element_type::INT64: {
      int64_t v = element.get_int64().value_unsafe();
      // The regular parser keeps every non-negative integer unsigned.
      if (v >= 0) return static_cast<uint64_t>(v);
      return v;
    }
    case element_type::UINT64:
      return element.get_uint64().value_unsafe();
    case element_type::DOUBLE: {
      double v = element.get_double().value_unsafe();
      if (v == 0 && std::signbit(v)) throw Unusable{};  // "-0" is an integer to the regular parser
      return v;
    }
    case element_type::BOOL:
      return element.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      return nullptr;
  }
  throw Unusable{};
}

// Whether the text may hold the number "-0", which this parser reads as a plain 0 while the
// regular reader keeps it apart. Checked on the text around each "-0": inside a string such a
// spot only sends the payload the regular way.
bool may_hold_negative_zero(std::string_view payload) {
  for (std::size_t at = payload.find("-0"); at != std::string_view::npos; at = payload.find("-0", at + 1)) {
    char before = at > 0 ? payload[at - 1] : ' ';
    char after = at + 2 < payload.size() ? payload[at + 2] : ' ';
    bool starts_value = before == ':' || before == ',' || before == '[' || before == ' ' || before == '\t' ||
                        before == '\n' || before == '\r';
    bool ends_integer = !(after >= '0' && after <= '9') && after != '.' && after != 'e' && after != 'E';
    if (starts_value && ends_integer) return true;
  }
  return false;
}

}  // namespace

std::optional<nlohmann::json> parse_json_fast(std::string_view payload) {
  if (may_hold_negative_zero(payload)) return std::nullopt;
  thread_local simdjson::dom::parser parser;
  simdjson::padded_string padded(payload);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  try {
    return convert(root);
  } catch (const Unusable&) {
    return std::nullopt;
  }
}

Args parse_call_args(std::string_view command, std::string_view payload, std::optional<TextArgument> text) {
  std::optional<Args> args;
  if (payload.size() >= kFastPathBytes) {
    if (auto value = parse_json_fast(payload)) args.emplace(std::string(command), std::move(*value));
  }
  if (!args) args.emplace(Args::parse(command, payload));
  if (text) args->put_text(text->name, std::move(text->text));
  return std::move(*args);
}

}  // namespace jsonargs
