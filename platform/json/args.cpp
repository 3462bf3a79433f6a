/*
 * Turns the JSON payload of a command into typed arguments whose error texts follow serde's
 * wording, and writes JSON values back out as compact text. A payload is parsed as it stands
 * first; only when that fails are lone surrogate escapes replaced and the text parsed once more,
 * with the affected top-level keys noted in two sets. The readers of a single argument consult
 * those sets through `usable`, then look the key up, convert the value with a free `read_...`
 * function and wrap a refusal with the key and command. Records apply the same idea to one nested
 * value, given either as an object or as an array in field order. On the way out, strings that are
 * not valid UTF-8 are mended piece by piece, so escaped path bytes survive the trip in both
 * directions.
 */
#include "json/args.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"

namespace jsonargs {

namespace {

// Rust's Debug form of a string, as serde prints it inside `string "..."`.
std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// A float as Rust's Display prints it (shortest digits that read back to the same double, never
// in exponent form), with ".0" added when no decimal point shows, as serde writes it.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // Precision counts the digits after the first one, so the loop tries 1 to 17 significant digits
  // and stops at the first text that reads back equal. Seventeen digits are enough for every
  // finite double, so `buf` ends up exact in any case.
  for (int precision = 0; precision <= 16; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  // buf: [-]D[.DDD]e±XX
  std::string_view sci(buf);
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The decimal point goes after `point` digits.
  long point = static_cast<long>(exponent) + 1;
  long n = static_cast<long>(digits.size());
  std::string out = negative ? "-" : "";
  // Three layouts follow from `point`. 1.5e-7 has digits "15" and point -6, so six zeros go in
  // front: 0.00000015. 1e21 has digit "1" and point 22, so 21 zeros and ".0" follow it. 12.5 has
  // digits "125" and point 2, which falls inside them.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    out += digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// The parser reads "-0" as a signed zero (every integer written without a sign comes out
// unsigned), which would then pass for 0. It is kept as its own mark instead: a value that no
// JSON text gives otherwise, so that an unsigned argument can refuse it like any negative number.
constexpr std::uint64_t kNegativeZero = 0x2D30;  // "-0"

// Runs for each value as the parser finishes it and may overwrite it in place. An integer that is
// not unsigned and yet equals 0 can only have been written "-0"; "-0.0" is a float and stays as it
// is. Returning true keeps the value in the result.
bool mark_negative_zero(int, Json::parse_event_t event, Json& parsed) {
  if (event == Json::parse_event_t::value && parsed.is_number_integer() && !parsed.is_number_unsigned() &&
      parsed.get<int64_t>() == 0)
    parsed = Json::binary({}, kNegativeZero);
  return true;
}

bool is_negative_zero(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kNegativeZero;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The UTF-16 code unit of the escape "\uXXXX" at `at`, or -1 when there is none.
long escape_unit(std::string_view s, std::size_t at) {
  // The length test comes first because the lines below index up to `at + 5`. Callers may
  // therefore pass a position at or beyond the end and simply get -1.
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  for (std::size_t i = at + 2; i < at + 6; ++i)
    if (!is_hex(s[i])) return -1;
  return std::strtol(std::string(s.substr(at + 2, 4)).c_str(), nullptr, 16);
}

// Whether the JSON text holds the escape of U+0000 (or text that looks like one).
bool may_hold_nul_escape(std::string_view s) {
  // An escaped backslash followed by "u0000" counts as a hit too. That errs on the careful side:
  // the caller then merely treats byte escapes like any other lone surrogate.
  for (std::size_t at = s.find("\\u"); at != std::string_view::npos; at = s.find("\\u", at + 1))
    if (escape_unit(s, at) == 0) return true;
  return false;
}

// JavaScript strings may hold a lone surrogate, which JSON.stringify writes as an escape and no
// UTF-8 text can hold. An escape of U+DC80..U+DCFF is an escaped byte of a path text (see
// base::path_text): it becomes "\u0000" and the byte's two hex digits, which no sent string can
// hold once the payload has no "\u0000" of its own, and `restore_escaped_bytes` turns that into
// the path text's form after parsing; its key goes to `escaped`. Any other lone surrogate becomes
// U+FFFD and its key goes to `keys`, so that only those arguments fail. Nothing when there is none.
std::optional<std::string> replace_lone_surrogates(std::string_view s, std::set<std::string, std::less<>>& keys,
                                                   std::set<std::string, std::less<>>& escaped) {
  const bool keep_bytes = !may_hold_nul_escape(s);
  std::string out;
  out.reserve(s.size());
  std::vector<char> containers;  // '{' or '[' for each open level
  bool key_position = false;     // the next string at the top level of the object is a key
  std::string key_text;          // the current top-level key, as written
  bool replaced = false;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c != '"') {
      if (c == '{' || c == '[') {
        containers.push_back(c);
        // Only the outermost object has its keys tracked. Brackets inside strings never get here,
        // because the loop further down consumes each string whole.
        key_position = containers.size() == 1 && c == '{';
      } else if ((c == '}' || c == ']') && !containers.empty()) {
        // Opening and closing kinds are not matched against each other; the parse that follows
        // refuses such text.
        containers.pop_back();
      } else if (c == ',' && containers.size() == 1 && containers[0] == '{') {
        key_position = true;
      }
      out += c;
      ++i;
      continue;
    }
    bool is_key = key_position && containers.size() == 1;
    key_position = false;
    std::size_t start = out.size();
    bool lone = false, bytes = false;
    out += s[i++];
    while (i < s.size() && s[i] != '"') {
      if (s[i] != '\\') {
        out += s[i++];
        continue;
      }
      long unit = escape_unit(s, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        long low = escape_unit(s, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out.append(s.substr(i, 12));
          i += 12;
          continue;
        }
      }
      if (keep_bytes && unit >= 0xDC80 && unit <= 0xDCFF) {
        out += "\\u0000";
        out.append(s.substr(i + 4, 2));
        i += 6;
        bytes = true;
        continue;
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
        lone = true;
        continue;
      }
      // The backslash and the character after it are copied as a pair, so an escaped quote does
      // not end the string and an escaped backslash does not start a new escape.
      out += s[i++];
      if (i < s.size()) out += s[i++];
    }
    if (i < s.size()) out += s[i++];
    // Taken from the mended output, quotes included, so that parsing it below yields the key
    // spelled just as the parsed object will spell it.
    if (is_key) key_text = out.substr(start);
    // A bare string outside any container belongs to no key. It does not count as replaced, so
    // such a payload stays refused as a whole.
    if ((lone || bytes) && !containers.empty()) {
      replaced = true;
      Json key = Json::parse(key_text, nullptr, false);
      // A string with both kinds of fault goes to `keys`, the stricter set: those arguments fail
      // for path readers as well.
      if (key.is_string()) (lone ? keys : escaped).insert(key.get<std::string>());
    }
  }
  if (!replaced) return std::nullopt;
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns the marks that `replace_lone_surrogates` left ("\0" and two hex digits) into the path
// text's form of the escaped byte, in every string of `v`.
void restore_escaped_bytes(Json& v) {
  if (v.is_structured()) {
    // For an object this visits the member values only; member names are not changed.
    for (auto& item : v) restore_escaped_bytes(item);
    return;
  }
  if (!v.is_string()) return;
  std::string& text = v.get_ref<std::string&>();
  if (text.find('\0') == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi = 0, lo = 0;
    // A mark is a NUL with two hex digits after it: NUL, 'e', '9' gives 14 << 4 | 9, the byte
    // 0xE9. The size test guards both lookups, and a NUL that does not fit the pattern is copied.
    if (text[i] != '\0' || i + 2 >= text.size() || (hi = hex_digit(text[i + 1])) < 0 ||
        (lo = hex_digit(text[i + 2])) < 0) {
      out += text[i];
      continue;
    }
    out += base::path_text(std::string(1, static_cast<char>(hi << 4 | lo)));
    i += 2;
  }
  text = std::move(out);
}

}  // namespace

std::string unexpected(const Json& v) {
  // Has to come before the switch, since the mark is stored as a binary value and would be
  // reported as a byte array.
  if (is_negative_zero(v)) return "integer `-0`";
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    default: return "unit value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string unknown_variant(std::string_view value, const std::vector<std::string_view>& variants) {
  std::string s = "unknown variant `" + std::string(value) + "`, expected ";
  if (variants.empty()) return s + "nothing";
  if (variants.size() == 1) return s + "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2)
    return s + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  s += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) s += ", ";
    s += "`" + std::string(variants[i]) + "`";
  }
  return s;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

base::Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return base::Err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

base::Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return base::Err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

base::Result<uint64_t> read_unsigned(const Json& v, uint64_t max, std::string_view type_name) {
  // Checked first for the sake of the wording: the mark is not a number to the library, so it
  // would otherwise be called a wrong type instead of a wrong value.
  if (is_negative_zero(v)) return base::Err("invalid value: integer `-0`, expected " + std::string(type_name));
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max)
      return base::Err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type_name));
    return n;
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest 64-bit value. A
    // number out of range is an "invalid value", so 70000 for a u16 names the number, while a
    // string in its place is an "invalid type".
    if (n < 0 || static_cast<uint64_t>(n) > max)
      return base::Err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type_name));
    return static_cast<uint64_t>(n);
  }
  return base::Err(invalid_type(v, type_name));
}

base::Result<std::vector<std::string>> read_string_list(const Json& v) {
  if (!v.is_array()) return base::Err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return base::Err(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Args Args::parse(std::string_view command, std::string_view payload) {
  Json value = Json::parse(payload.begin(), payload.end(), mark_negative_zero, /*allow_exceptions=*/false);
  // Starts out as an empty object, so after a failed parse lookups find no key rather than meeting
  // a discarded value.
  Args args(std::string(command), Json::object());
  if (value.is_discarded()) {
    // The parser refuses lone surrogate escapes, so only a failed payload is scanned here and a
    // well-formed one is parsed once. The call also fills the two key sets.
    if (auto mended = replace_lone_surrogates(payload, args.lone_surrogate_keys_, args.escaped_byte_keys_)) {
      value = Json::parse(*mended, mark_negative_zero, /*allow_exceptions=*/false);
      if (!args.escaped_byte_keys_.empty() && !value.is_discarded()) restore_escaped_bytes(value);
    }
  }
  if (value.is_discarded()) {
    // The sets may have been filled although the mended text did not parse either. Emptying them
    // keeps `usable` from blaming single keys for a payload that is refused as a whole.
    args.lone_surrogate_keys_.clear();
    args.escaped_byte_keys_.clear();
    args.parse_error_ = "the arguments are not valid JSON";
  } else {
    args.value_ = std::move(value);
  }
  return args;
}

void Args::put_text(const std::string& key, std::string text) {
  if (!parse_error_.empty() || bytes_payload_ || !value_.is_object()) return;
  // Text that is not valid UTF-8 spoils the whole set of arguments, not just this key: the values
  // already there are dropped and the parse error is set, after which further calls do nothing.
  if (!base::is_valid_utf8(text)) {
    value_ = Json::object();
    lone_surrogate_keys_.clear();
    parse_error_ = "the arguments are not valid JSON";
    return;
  }
  // The new text replaces whatever was sent under this key, so a fault noted for the old value
  // must no longer block reading it.
  lone_surrogate_keys_.erase(key);
  escaped_byte_keys_.erase(key);
  value_[key] = std::move(text);
}

Args Args::bytes(std::string_view command) {
  // Braces matter here: with parentheses this line would declare a function instead of creating an
  // object.
  Args args{std::string(command), Json()};
  args.bytes_payload_ = true;
  return args;
}

Args::Args(std::string command, Json value) : command_(std::move(command)), value_(std::move(value)) {}

namespace {
constexpr std::string_view kLoneSurrogate = "invalid unicode code point: lone surrogate in a string";
}

// Refuses a key whose value had to be altered to parse. Keys with U+FFFD put in are refused for
// everyone; keys with escaped path bytes are refused only when `path` is false, since path readers
// can turn those back into bytes.
base::Status Args::usable(std::string_view key, bool path) const {
  if (lone_surrogate_keys_.count(key) || (!path && escaped_byte_keys_.count(key))) return fail(key, kLoneSurrogate);
  return {};
}

base::Result<std::string> read_path(const Json& v) {
  if (!v.is_string()) return base::Err(invalid_type(v, "a string"));
  auto bytes = base::path_bytes(v.get_ref<const std::string&>());
  if (!bytes) return base::Err(std::string(kLoneSurrogate));
  return std::move(*bytes);
}

base::Result<std::string> Args::path(std::string_view key) const {
  BASE_CHECK(usable(key, true));
  const Json* v = find(key);
  if (!v) return missing(key);
  auto r = read_path(*v);
  if (!r) return fail(key, r.error());
  return std::move(r).value();
}

base::Result<std::vector<std::string>> Args::paths(std::string_view key) const {
  BASE_CHECK(usable(key, true));
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_array()) return fail(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    auto r = read_path(item);
    if (!r) return fail(key, r.error());
    out.push_back(std::move(r).value());
  }
  return out;
}

// Success with a null pointer means the key is absent or JSON null, while a bytes payload is an
// error even for an optional argument. A returned pointer refers into `value_`, so it must not
// outlive this object or a change to that value.
base::Result<const Json*> Args::optional_raw_with_paths(std::string_view key) const {
  if (bytes_payload_) return missing(key);
  BASE_CHECK(usable(key, true));
  const Json* v = find(key);
  if (!v || v->is_null()) return static_cast<const Json*>(nullptr);
  return v;
}

const Json* Args::find(std::string_view key) const {
  // A payload that is valid JSON but not an object, such as an array, reads as having no keys at
  // all.
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

base::Err Args::fail(std::string_view key, std::string_view reason) const {
  return base::Err("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason));
}

base::Err Args::missing(std::string_view key) const {
  if (bytes_payload_)
    return fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
  return fail(key, "command " + command_ + " missing required key " + std::string(key));
}

base::Result<const Json*> Args::raw(std::string_view key) const {
  BASE_CHECK(usable(key));
  const Json* v = find(key);
  if (!v) return missing(key);
  return v;
}

base::Result<const Json*> Args::optional_raw(std::string_view key) const {
  if (bytes_payload_) return missing(key);
  BASE_CHECK(usable(key));
  const Json* v = find(key);
  if (!v || v->is_null()) return static_cast<const Json*>(nullptr);
  return v;
}

// Forms a whole method body: it expects a parameter named `key`, declares `v` and `r`, and ends in
// a return whose semicolon the user supplies. `expr` is evaluated after the null test, so it may
// dereference `v`.
#define ARGS_READ(expr)                                 \
  BASE_CHECK(usable(key));                         \
  const Json* v = find(key);                            \
  if (!v) return missing(key);                          \
  auto r = (expr);                                      \
  if (!r) return fail(key, r.error());                  \
  return std::move(r).value()

base::Result<std::string> Args::text(std::string_view key) const { ARGS_READ(read_string(*v)); }
base::Result<bool> Args::flag(std::string_view key) const { ARGS_READ(read_bool(*v)); }
base::Result<bool> Args::optional_flag(std::string_view key) const {
  BASE_TRY(raw, optional_raw(key));
  // Absent and null both count as false, but a present value of another type is still an error.
  if (!raw) return false;
  auto b = read_bool(*raw);
  if (!b) return fail(key, b.error());
  return *b;
}
base::Result<uint16_t> Args::u16(std::string_view key) const {
  BASE_CHECK(usable(key));
  const Json* v = find(key);
  if (!v) return missing(key);
  auto r = read_unsigned(*v, 0xFFFF, "u16");
  if (!r) return fail(key, r.error());
  // The bound passed above makes this cast lossless: 65535 is accepted and 65536 has already been
  // refused.
  return static_cast<uint16_t>(*r);
}
base::Result<uint32_t> Args::u32(std::string_view key) const {
  BASE_CHECK(usable(key));
  const Json* v = find(key);
  if (!v) return missing(key);
  auto r = read_unsigned(*v, 0xFFFFFFFFu, "u32");
  if (!r) return fail(key, r.error());
  return static_cast<uint32_t>(*r);
}
base::Result<uint64_t> Args::u64(std::string_view key) const { ARGS_READ(read_unsigned(*v, UINT64_MAX, "u64")); }
base::Result<std::vector<std::string>> Args::texts(std::string_view key) const { ARGS_READ(read_string_list(*v)); }

#undef ARGS_READ

base::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  if (bytes_payload_) return missing(key);
  BASE_CHECK(usable(key));
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto r = read_string(*v);
  if (!r) return fail(key, r.error());
  return std::optional<std::string>(std::move(r).value());
}

// Checks the shape only. An array that is too long is refused here, while one that is too short is
// accepted and shows up when a field past its end is required. The record keeps a pointer to `v`
// and views of the field names, so both must outlive it; the struct name is copied.
base::Result<Record> Record::open(const Json& v, std::string_view struct_name,
                                  std::vector<std::string_view> fields) {
  if (!v.is_object() && !v.is_array())
    return base::Err(invalid_type(v, "struct " + std::string(struct_name)));
  if (v.is_array() && v.size() > fields.size())
    return base::Err(invalid_length(v.size(), "fewer elements in array"));
  Record r;
  r.value_ = &v;
  r.struct_name_ = std::string(struct_name);
  r.fields_ = std::move(fields);
  return r;
}

const Json* Record::get(std::string_view field) const {
  if (value_->is_object()) {
    auto it = value_->find(field);
    return it == value_->end() ? nullptr : &*it;
  }
  // In an array the position in `fields_` decides, so the order given to `open` is part of the
  // format. With fields "x" and "y" and the array [10], "x" is 10 and "y" is at index 1, past the
  // end, hence null.
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return i < value_->size() ? &(*value_)[i] : nullptr;
  return nullptr;
}

base::Result<const Json*> Record::require(std::string_view field) const {
  // A member that is present but JSON null passes; refusing it is left to whoever reads the value.
  if (const Json* v = get(field)) return v;
  // An array has no names to report, so the error gives its length instead: one element for a
  // struct Point of two fields reads "invalid length 1, expected struct Point with 2 elements".
  if (value_->is_array())
    return base::Err(invalid_length(value_->size(), "struct " + struct_name_ + " with " +
                                                        std::to_string(fields_.size()) + " elements"));
  return base::Err(missing_field(field));
}

namespace {

// A string that is not valid UTF-8: escaped path bytes (base::path_text) go as the "\udcXX"
// escapes that the page keeps, anything else ill-formed as U+FFFD.
void append_mended(std::string& out, std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  out.push_back('"');
  // Escapes the collected text and drops the two quotes that `append_quoted` puts round it, since
  // this function writes its own. With nothing collected it adds nothing.
  auto flush = [&] {
    std::string quoted;
    append_quoted(quoted, valid);
    out.append(quoted, 1, quoted.size() - 2);
    valid.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::size_t len = base::utf8_sequence_length(text, i)) {
      valid.append(text.data() + i, len);
      i += len;
    } else if (int b = base::escaped_path_byte(text, i); b >= 0) {
      flush();
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\udc");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      i += 3;
    } else {
      // A run of other ill-formed bytes: no replaced subpart reaches past it, since those go
      // on only over continuation bytes, which start neither a character nor an escaped byte.
      std::size_t end = i + 1;
      // Stops at the next well-formed character or escaped byte, so neither is swallowed by the
      // replacement. `end` starts one past `i`, which guarantees progress.
      while (end < text.size() && !base::utf8_sequence_length(text, end) && base::escaped_path_byte(text, end) < 0)
        ++end;
      valid += base::lossy_utf8(text.substr(i, end - i));
      i = end;
    }
  }
  // Text after the last escaped byte is still waiting in `valid`.
  flush();
  out.push_back('"');
}

void append_text(std::string& out, std::string_view text) {
  if (base::is_valid_utf8(text)) append_quoted(out, text);
  else append_mended(out, text);
}

template <class J>
void append_value(std::string& out, const J& v) {
  // Walks the value itself instead of calling the library's `dump` on the whole, which would not
  // keep escaped path bytes in strings or member names. Members come out in the container's own
  // iteration order, and recursion goes as deep as the value nests.
  switch (v.type()) {
    case J::value_t::string: append_text(out, v.template get_ref<const std::string&>()); return;
    case J::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_text(out, it.key());
        out.push_back(':');
        append_value(out, it.value());
      }
      out.push_back('}');
      return;
    }
    case J::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case J::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); return;
    case J::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); return;
    // Left to the library: null, booleans, floats and binary values, in compact form.
    default: out += v.dump(-1, ' ', false, J::error_handler_t::replace); return;
  }
}

template <class J>
std::string dump_any(const J& v) {
  std::string out;
  // Saves regrowing for a lone large string; the extra 16 bytes cover the quotes and a few
  // escapes.
  if (v.is_string()) out.reserve(v.template get_ref<const std::string&>().size() + 16);
  append_value(out, v);
  return out;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the stretch not yet copied. Plain bytes are only passed over and then appended in one
  // go when an escape or the end comes: for a"b, "a" is copied at the quote, `run` moves to 2, and
  // "b" follows after the loop. Bytes from 0x80 up pass unchanged, so the text must already be
  // valid UTF-8.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string dump(const OrderedJson& v) { return dump_any(v); }
std::string dump(const Json& v) { return dump_any(v); }

}  // namespace jsonargs
