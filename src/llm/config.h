// The provider settings that travel with every assistant request, how they are read from the
// request, how they are checked, and the progress messages of a chat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "llm/types.h"

namespace llmcfg {

using ApiFormat = ::llm::ApiFormat;

struct EnabledTools {
  bool read_file = true;
  bool read_file_range = true;
  bool list_files = true;
  bool git_tools = true;
};

struct AgentGuards {
  uint32_t max_turns = 20;
  uint64_t max_tool_output = 50000;
};

struct LlmConfig {
  ApiFormat api_format = ApiFormat::OpenAiCompatible;
  std::string base_url;
  std::optional<std::string> api_key;
  std::string model;
  EnabledTools enabled_tools;
  AgentGuards guards;
};

// Reads an LlmConfig from the value of the request key `config` (an object, or an array of
// the values in declaration order). The failure is the reader's bare reason, e.g.
// "missing field `model`" or "unknown variant `openai`, expected `openaiCompatible` or
// `anthropicCompatible`"; the command wraps it into its invalid-args text.
base::Result<LlmConfig> read_llm_config(const nlohmann::json& value);

// The configuration's first broken rule, in a fixed order (model, base URL, turn limit, tool
// output budget), as the sentence shown to the user.
base::Status validate_config(const LlmConfig& config);

// One progress message of a chat, written compactly with "type" first.
struct StreamEvent {
  enum class Type { TextDelta, ToolCallStart, ToolCallEnd, Done, Error };
  Type type;
  std::string text;     // TextDelta: text; Error: message
  std::string id;       // ToolCallStart / ToolCallEnd
  std::string name;     // ToolCallStart
  bool success = true;  // ToolCallEnd
  std::string preview;  // ToolCallEnd

  static StreamEvent text_delta(std::string text) { return {Type::TextDelta, std::move(text), {}, {}, true, {}}; }
  static StreamEvent tool_call_start(std::string id, std::string name) {
    return {Type::ToolCallStart, {}, std::move(id), std::move(name), true, {}};
  }
  static StreamEvent tool_call_end(std::string id, bool success, std::string preview) {
    return {Type::ToolCallEnd, {}, std::move(id), {}, success, std::move(preview)};
  }
  static StreamEvent done() { return {Type::Done, {}, {}, {}, true, {}}; }
  static StreamEvent error(std::string message) { return {Type::Error, std::move(message), {}, {}, true, {}}; }
};

std::string to_json(const StreamEvent& event);

}  // namespace llmcfg
