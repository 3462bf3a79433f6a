#include "json/args.h"

#include <cmath>
#include <cstdio>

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

// A float as Rust's Display prints it, with ".0" kept for integral values.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  if (d == std::floor(d) && std::fabs(d) < 1e17) {
    std::snprintf(buf, sizeof buf, "%.0f.0", d);
    return buf;
  }
  // Shortest representation that reads back to the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string s = buf;
  // Rust never uses exponent notation in Display for f64: expand it.
  if (s.find('e') != std::string::npos) {
    std::snprintf(buf, sizeof buf, "%.17f", d);
    s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s += '0';
  }
  return s;
}

}  // namespace

std::string unexpected(const Json& v) {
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
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max)
      return base::Err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type_name));
    return n;
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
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
  Json value = Json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
  Args args(std::string(command), Json::object());
  if (value.is_discarded()) {
    args.parse_error_ = "the arguments are not valid JSON";
  } else {
    args.value_ = std::move(value);
  }
  return args;
}

Args Args::bytes(std::string_view command) {
  Args args{std::string(command), Json()};
  args.bytes_payload_ = true;
  return args;
}

Args::Args(std::string command, Json value) : command_(std::move(command)), value_(std::move(value)) {}

const Json* Args::find(std::string_view key) const {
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
  const Json* v = find(key);
  if (!v) return missing(key);
  return v;
}

base::Result<const Json*> Args::optional_raw(std::string_view key) const {
  if (bytes_payload_) return missing(key);
  const Json* v = find(key);
  if (!v || v->is_null()) return static_cast<const Json*>(nullptr);
  return v;
}

#define ARGS_READ(expr)                                 \
  const Json* v = find(key);                            \
  if (!v) return missing(key);                          \
  auto r = (expr);                                      \
  if (!r) return fail(key, r.error());                  \
  return std::move(r).value()

base::Result<std::string> Args::text(std::string_view key) const { ARGS_READ(read_string(*v)); }
base::Result<bool> Args::flag(std::string_view key) const { ARGS_READ(read_bool(*v)); }
base::Result<uint16_t> Args::u16(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  auto r = read_unsigned(*v, 0xFFFF, "u16");
  if (!r) return fail(key, r.error());
  return static_cast<uint16_t>(*r);
}
base::Result<uint32_t> Args::u32(std::string_view key) const {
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
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto r = read_string(*v);
  if (!r) return fail(key, r.error());
  return std::optional<std::string>(std::move(r).value());
}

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
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return i < value_->size() ? &(*value_)[i] : nullptr;
  return nullptr;
}

base::Result<const Json*> Record::require(std::string_view field) const {
  if (const Json* v = get(field)) return v;
  if (value_->is_array())
    return base::Err(invalid_length(value_->size(), "struct " + struct_name_ + " with " +
                                                        std::to_string(fields_.size()) + " elements"));
  return base::Err(missing_field(field));
}

std::string dump(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }
std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace jsonargs
