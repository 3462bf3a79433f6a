/*
 * Reads the provider settings from a request's JSON, checks their values, and writes a chat's
 * progress messages as JSON. read_llm_config looks at shape and type only, handing nested values
 * to read_api_format, read_enabled_tools and read_guards, and stops at the first failure. Blank
 * texts and limits are left to validate_config, so settings that were read successfully can still
 * be refused there.
 */
#include "llm/config.h"

#include "json/args.h"

namespace llmcfg {

namespace {

using jsonargs::Json;
using jsonargs::Record;

constexpr std::string_view kOpenAi = "openaiCompatible";
constexpr std::string_view kAnthropic = "anthropicCompatible";

// Takes the format as a plain name or as a map with that name as its one key and null as its
// value: "openaiCompatible" and {"openaiCompatible": null} give the same result.
base::Result<ApiFormat> read_api_format(const Json& v) {
  auto variant = [](std::string_view name) -> base::Result<ApiFormat> {
    if (name == kOpenAi) return ApiFormat::OpenAiCompatible;
    if (name == kAnthropic) return ApiFormat::AnthropicCompatible;
    return base::Err(jsonargs::unknown_variant(name, {kOpenAi, kAnthropic}));
  };
  if (v.is_string()) return variant(v.get_ref<const std::string&>());
  if (v.is_object()) {
    // This refuses an empty map too, so begin() below always has an entry to point at.
    if (v.size() != 1) return base::Err("invalid value: map, expected map with a single key");
    // The name is judged before its value, so {"other": 1} is reported as an unknown variant and
    // not as a wrong type.
    BASE_TRY(format, variant(v.begin().key()));
    if (!v.begin().value().is_null()) return base::Err(jsonargs::invalid_type(v.begin().value(), "unit variant"));
    return format;
  }
  return base::Err(jsonargs::invalid_type(v, "string or map"));
}

// Reads the fields that are present first, then names the first missing required one: a
// field of the wrong type is reported before a missing one.
base::Result<EnabledTools> read_enabled_tools(const Json& v) {
  BASE_TRY(rec, Record::open(v, "EnabledTools", {"readFile", "readFileRange", "listFiles", "gitTools"}));
  EnabledTools out;
  struct Field {
    std::string_view name;
    bool* target;
    bool required;
  };
  // Only gitTools may be left out; it then keeps the default of EnabledTools, true.
  const Field fields[] = {{"readFile", &out.read_file, true},
                          {"readFileRange", &out.read_file_range, true},
                          {"listFiles", &out.list_files, true},
                          {"gitTools", &out.git_tools, false}};
  for (const Field& f : fields) {
    if (const Json* value = rec.get(f.name)) {
      BASE_TRY(b, jsonargs::read_bool(*value));
      *f.target = b;
    }
  }
  for (const Field& f : fields)
    if (f.required) BASE_CHECK(rec.require(f.name));
  return out;
}

base::Result<AgentGuards> read_guards(const Json& v) {
  BASE_TRY(rec, Record::open(v, "AgentGuards", {"maxTurns", "maxToolOutput"}));
  AgentGuards out;
  if (const Json* value = rec.get("maxTurns")) {
    BASE_TRY(n, jsonargs::read_unsigned(*value, UINT32_MAX, "u32"));
    // The cast loses nothing, because the read above was bounded by UINT32_MAX: 4294967296 is
    // refused and does not become 0.
    out.max_turns = static_cast<uint32_t>(n);
  }
  if (const Json* value = rec.get("maxToolOutput")) {
    BASE_TRY(n, jsonargs::read_unsigned(*value, UINT64_MAX, "u64"));
    out.max_tool_output = n;
  }
  // The defaults of AgentGuards do not stand in for a missing field here; they apply only when the
  // whole guards object is absent.
  BASE_CHECK(rec.require("maxTurns"));
  BASE_CHECK(rec.require("maxToolOutput"));
  return out;
}

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the text is empty once leading and trailing white space is removed.
bool blank(std::string_view s) {
  // Nothing is trimmed: the text is decoded from UTF-8 one code point at a time, and the first
  // that is not white space settles the answer. An empty text never enters the loop and counts as
  // blank.
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t len;
    if (b < 0x80) {
      c = b, len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, len = 3;
    } else {
      c = b & 0x07, len = 4;
    }
    // A sequence cut short by the end counts as text, and the loop below never reads past the end.
    if (i + len > s.size()) return false;
    // Each further byte adds six bits: E3 80 80 starts as 0x03, becomes 0xC0 and then 0x3000, the
    // ideographic space, which is white space.
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace

base::Result<LlmConfig> read_llm_config(const Json& v) {
  BASE_TRY(rec, Record::open(v, "LlmConfig", {"apiFormat", "baseUrl", "apiKey", "model", "enabledTools", "guards"}));
  LlmConfig out;
  if (const Json* f = rec.get("apiFormat")) {
    BASE_TRY(format, read_api_format(*f));
    out.api_format = format;
  }
  if (const Json* f = rec.get("baseUrl")) {
    BASE_TRY(url, jsonargs::read_string(*f));
    out.base_url = std::move(url);
  }
  // A null key is treated like an absent one: api_key stays without a value.
  if (const Json* f = rec.get("apiKey"); f && !f->is_null()) {
    BASE_TRY(key, jsonargs::read_string(*f));
    out.api_key = std::move(key);
  }
  if (const Json* f = rec.get("model")) {
    BASE_TRY(model, jsonargs::read_string(*f));
    out.model = std::move(model);
  }
  if (const Json* f = rec.get("enabledTools")) {
    BASE_TRY(tools, read_enabled_tools(*f));
    out.enabled_tools = tools;
  }
  if (const Json* f = rec.get("guards")) {
    BASE_TRY(guards, read_guards(*f));
    out.guards = guards;
  }
  // Checked last, so a wrong type anywhere is reported before a missing field. enabledTools and
  // guards are not required and keep their defaults.
  BASE_CHECK(rec.require("apiFormat"));
  BASE_CHECK(rec.require("baseUrl"));
  BASE_CHECK(rec.require("model"));
  return out;
}

base::Status validate_config(const LlmConfig& c) {
  if (blank(c.model)) return base::Err("model is required");
  if (blank(c.base_url)) return base::Err("base URL is required");
  if (!c.base_url.starts_with("http://") && !c.base_url.starts_with("https://"))
    return base::Err("base URL must start with http:// or https://");
  // Both ends of each range are allowed: 1 to 100 turns, and 1000 to 500000 for the tool output.
  if (c.guards.max_turns == 0) return base::Err("max_turns must be at least 1");
  if (c.guards.max_turns > 100) return base::Err("max_turns must not exceed 100");
  if (c.guards.max_tool_output < 1000) return base::Err("max_tool_output must be at least 1000");
  if (c.guards.max_tool_output > 500000) return base::Err("max_tool_output must not exceed 500000");
  return {};
}

std::string to_json(const StreamEvent& e) {
  // Keeps the keys in the order written; a sorted object would put "id" before "type".
  jsonargs::OrderedJson j;
  switch (e.type) {
    case StreamEvent::Type::TextDelta: j = {{"type", "textDelta"}, {"text", e.text}}; break;
    case StreamEvent::Type::ToolCallStart: j = {{"type", "toolCallStart"}, {"id", e.id}, {"name", e.name}}; break;
    case StreamEvent::Type::ToolCallEnd:
      j = {{"type", "toolCallEnd"}, {"id", e.id}, {"success", e.success}, {"preview", e.preview}};
      break;
    case StreamEvent::Type::Done: j = {{"type", "done"}}; break;
    // An error carries its message in the same field that holds the text of a delta.
    case StreamEvent::Type::Error: j = {{"type", "error"}, {"message", e.text}}; break;
  }
  return jsonargs::dump(j);
}

}  // namespace llmcfg
