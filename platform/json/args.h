// Reading command arguments from a JSON payload with the reference error texts.
//
// A payload is one JSON object whose top-level keys are the arguments. Every getter returns
// the decoded value or the complete rejection text for the call:
//   invalid args `{key}` for command `{command}`: {reason}
// where the reason is "command {command} missing required key {key}" for an absent key, or a
// type description such as "invalid type: null, expected a string" or
// "invalid value: integer `-1`, expected u16". Numbers are read by kind: 80.0 is a floating
// point value, never an integer.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace jsonargs {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

class Args {
 public:
  // Parses `payload` (JSON text). Malformed JSON leaves the payload with no keys, and
  // `parse_error()` says why.
  static Args parse(std::string_view command, std::string_view payload);
  // A payload given as raw bytes: every key reports the bytes-payload reason.
  static Args bytes(std::string_view command);
  Args(std::string command, Json value);

  // Sets the argument `key` to a text (what a payload holding `"key": "text"` gives), when the
  // payload is an object. Text that is not valid UTF-8 makes the payload unreadable, as in JSON.
  void put_text(const std::string& key, std::string text);

  const std::string& command() const { return command_; }
  const std::string& parse_error() const { return parse_error_; }
  const Json& value() const { return value_; }

  base::Result<std::string> text(std::string_view key) const;
  base::Result<bool> flag(std::string_view key) const;
  // A flag the caller may leave out (or send as null): false then.
  base::Result<bool> optional_flag(std::string_view key) const;
  base::Result<uint16_t> u16(std::string_view key) const;
  base::Result<uint32_t> u32(std::string_view key) const;
  base::Result<uint64_t> u64(std::string_view key) const;
  base::Result<std::vector<std::string>> texts(std::string_view key) const;
  base::Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A path argument: its bytes, read from the path text that base::path_text wrote (a name
  // that is not UTF-8 arrives with "\udcXX" escapes). Every path argument is read this way;
  // the other getters refuse those escapes as any lone surrogate.
  base::Result<std::string> path(std::string_view key) const;
  base::Result<std::vector<std::string>> paths(std::string_view key) const;

  // The raw value of a key for record decoding, or the missing-key rejection. An absent
  // key and a null value both give nullptr for `optional_raw`.
  base::Result<const Json*> raw(std::string_view key) const;
  base::Result<const Json*> optional_raw(std::string_view key) const;
  // Same, for a record that holds paths: its strings may hold escaped bytes, so each of them
  // must be read with `read_path` (a path field) or refused (any other string field).
  base::Result<const Json*> optional_raw_with_paths(std::string_view key) const;

  // Wraps a reason into the rejection text of this command for `key`.
  base::Err fail(std::string_view key, std::string_view reason) const;

 private:
  // Fails for a key whose value held a lone surrogate; escaped path bytes only for a non-path read.
  base::Status usable(std::string_view key, bool path = false) const;
  const Json* find(std::string_view key) const;
  base::Err missing(std::string_view key) const;

  std::string command_;
  Json value_;
  bool bytes_payload_ = false;
  std::string parse_error_;
  std::set<std::string, std::less<>> lone_surrogate_keys_;
  std::set<std::string, std::less<>> escaped_byte_keys_;
};

// serde-style descriptions, for decoders of records built on these primitives.

// "null", "boolean `true`", "integer `5`", "floating point `80.5`", "string \"x\"",
// "sequence", "map".
std::string unexpected(const Json& v);
// "invalid type: {unexpected}, expected {expected}".
std::string invalid_type(const Json& v, std::string_view expected);
// "missing field `{name}`".
std::string missing_field(std::string_view name);
// "unknown variant `{v}`, expected one of `a`, `b`, `c`" (two: "expected `a` or `b`").
std::string unknown_variant(std::string_view value, const std::vector<std::string_view>& variants);
// "invalid length {n}, expected {expected}".
std::string invalid_length(std::size_t n, std::string_view expected);

// Primitive readers returning the bare reason on failure.
base::Result<std::string> read_string(const Json& v);
base::Result<bool> read_bool(const Json& v);
// Reads an unsigned integer up to `max`, naming `type_name` ("u16", "u32", "u64") in errors.
base::Result<uint64_t> read_unsigned(const Json& v, uint64_t max, std::string_view type_name);
base::Result<std::vector<std::string>> read_string_list(const Json& v);
// The bytes of a path given as a path text (see Args::path).
base::Result<std::string> read_path(const Json& v);

// Reads a record that serde would read as a struct: from an object by field name, or from an
// array by position. `fields` lists the field names in declaration order. Gives per-field
// access with the reference reasons ("missing field `x`", "invalid length 1, expected
// struct X with 3 elements", "invalid type: string \"x\", expected struct X").
class Record {
 public:
  static base::Result<Record> open(const Json& v, std::string_view struct_name,
                                   std::vector<std::string_view> fields);
  // The field's value; nullptr when absent (array form: beyond the array's end).
  const Json* get(std::string_view field) const;
  // Same, but an absent field fails with "missing field `x`" (array form: invalid length).
  base::Result<const Json*> require(std::string_view field) const;

 private:
  const Json* value_ = nullptr;
  std::string struct_name_;
  std::vector<std::string_view> fields_;
};

// Appends `text` (valid UTF-8) as a JSON string, with the library's escapes byte for byte but
// without its per-byte decoding: big texts are mostly runs of plain characters copied at once.
void append_quoted(std::string& out, std::string_view text);

// Writes a reply value as compact JSON text; invalid UTF-8 inside strings becomes U+FFFD.
std::string dump(const OrderedJson& v);
std::string dump(const Json& v);

}  // namespace jsonargs
