/*
 * Converts the page's JSON history into typed entries, stopping at the first fault: read_messages
 * walks the list, read_entry accepts either shape of an entry, and read_role maps the tag. An
 * empty list passes here and is refused only by chat_send, which needs a user entry.
 */
#include "chatcmd/chat.h"
#include "json/args.h"

namespace chatcmd {

namespace {

using jsonargs::Json;

// Names must match exactly: "User" is an unknown variant, and a non-string tag is a type error.
base::Result<IpcMessage::Role> read_role(const Json& tag) {
  if (!tag.is_string()) return base::Err(jsonargs::invalid_type(tag, "variant identifier"));
  const auto& name = tag.get_ref<const std::string&>();
  if (name == "user") return IpcMessage::Role::User;
  if (name == "assistant") return IpcMessage::Role::Assistant;
  return base::Err(jsonargs::unknown_variant(name, {"user", "assistant"}));
}

// The tag may stand anywhere in an object; in the array form it is the first element and the
// remaining elements are the variant's fields.
base::Result<IpcMessage> read_entry(const Json& v) {
  IpcMessage out;
  if (v.is_object()) {
    auto tag = v.find("role");
    // The role is checked before the content, so an entry lacking both reports "role". Other keys
    // are ignored.
    if (tag == v.end()) return base::Err(jsonargs::missing_field("role"));
    BASE_TRY(role, read_role(*tag));
    out.role = role;
    auto content = v.find("content");
    if (content == v.end()) return base::Err(jsonargs::missing_field("content"));
    BASE_TRY(text, jsonargs::read_string(*content));
    out.content = std::move(text);
    return out;
  }
  if (v.is_array()) {
    if (v.empty()) return base::Err(jsonargs::missing_field("role"));
    BASE_TRY(role, read_role(v[0]));
    out.role = role;
    std::string variant = role == IpcMessage::Role::User ? "User" : "Assistant";
    // Reported lengths leave out the tag: ["user"] gives 0 and ["user", "a", "b"] gives 2, while
    // ["user", "a"] is accepted.
    if (v.size() < 2)
      return base::Err(jsonargs::invalid_length(0, "struct variant IpcMessage::" + variant + " with 1 element"));
    if (v.size() > 2) return base::Err(jsonargs::invalid_length(v.size() - 1, "fewer elements in array"));
    BASE_TRY(text, jsonargs::read_string(v[1]));
    out.content = std::move(text);
    return out;
  }
  return base::Err(jsonargs::invalid_type(v, "internally tagged enum IpcMessage"));
}

}  // namespace

base::Result<std::vector<IpcMessage>> read_messages(const Json& value) {
  if (!value.is_array()) return base::Err(jsonargs::invalid_type(value, "a sequence"));
  std::vector<IpcMessage> out;
  out.reserve(value.size());
  for (const Json& entry : value) {
    BASE_TRY(message, read_entry(entry));
    out.push_back(std::move(message));
  }
  return out;
}

}  // namespace chatcmd
