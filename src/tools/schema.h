// What the tools share: parameter schemas, the no-argument reader and the rooted base class.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/args.h"
#include "llm/types.h"

namespace tools {

// {"description": ..., "type": ...}
inline nlohmann::ordered_json property(const std::string& type, const std::string& description) {
  return {{"description", description}, {"type", type}};
}

// {"properties": {...}, "required": [...], "type": "object"}, keys alphabetical; no
// "required" key when nothing is required. `properties` must be given in alphabetical order.
inline nlohmann::ordered_json object_schema(nlohmann::ordered_json properties, const std::vector<std::string>& required) {
  nlohmann::ordered_json schema;
  schema["properties"] = properties.is_null() ? nlohmann::ordered_json::object() : std::move(properties);
  if (!required.empty()) schema["required"] = required;
  schema["type"] = "object";
  return schema;
}

// Arguments of a tool that takes none: an object (keys ignored), an array or null.
inline base::Status check_no_args(std::string_view arguments) {
  auto read = [](const nlohmann::json& v) -> base::Result<bool> {
    if (v.is_object() || v.is_array() || v.is_null()) return true;
    return base::Err(jsonargs::invalid_type(v, "a map"));
  };
  BASE_CHECK(llm::parse_tool_args<bool>(arguments, read));
  return {};
}

// A tool holding its own copy of the workspace root and its byte budget.
class BudgetedTool : public llm::Tool {
 public:
  BudgetedTool(std::string root, uint64_t budget) : root_(std::move(root)), budget_(budget) {}

 protected:
  std::string root_;
  uint64_t budget_;
};

}  // namespace tools
