// The conversation as the LLM client sees it: messages, tool calls and the tool contract.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace llm {

enum class ApiFormat { OpenAiCompatible, AnthropicCompatible };

// One tool call requested by the model, assembled from its streamed fragments.
struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text; "{}" when the model sent none
};

struct ToolResult {
  std::string id;  // the id of the call it answers
  std::string content;
  bool is_error = false;
};

// One entry of the conversation sent to the provider.
struct Message {
  enum class Role { User, Assistant, ToolResults };
  Role role = Role::User;
  std::string text;                   // User and Assistant
  std::vector<ToolCall> tool_calls;   // Assistant: calls the model made in that turn
  std::vector<ToolResult> results;    // ToolResults: one per call, in call order

  static Message user(std::string text) { return {Role::User, std::move(text), {}, {}}; }
  static Message assistant(std::string text) { return {Role::Assistant, std::move(text), {}, {}}; }
};

// What the model is told about a tool.
struct ToolDefinition {
  std::string name;
  std::string description;
  nlohmann::ordered_json parameters;  // a JSON schema object
};

// A tool the agent may run between turns. `call` gets the model's argument text and returns
// the text handed back to the model, or an error text that is handed back as well.
class Tool {
 public:
  virtual ~Tool() = default;
  virtual ToolDefinition definition() const = 0;
  virtual base::Result<std::string> call(std::string_view arguments) const = 0;
};

// Reads a tool's arguments with `read` (which returns the reader's reason on failure). Text
// that is exactly null (white space aside) and cannot be read is read again as {}. Failures
// read "failed to parse tool arguments: {reason}".
template <class T, class Reader>
base::Result<T> parse_tool_args(std::string_view arguments, Reader read);

// The JSON value of an argument text, or the parse failure's reason.
base::Result<nlohmann::json> parse_json_text(std::string_view text);

template <class T, class Reader>
base::Result<T> parse_tool_args(std::string_view arguments, Reader read) {
  const std::string prefix = "failed to parse tool arguments: ";
  auto json = parse_json_text(arguments);
  if (!json) return base::Err(prefix + json.error());
  base::Result<T> value = read(*json);
  if (!value && json->is_null()) value = read(nlohmann::json::object());
  if (!value) return base::Err(prefix + value.error());
  return value;
}

}  // namespace llm
