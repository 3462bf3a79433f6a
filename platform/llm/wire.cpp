#include "llm/wire.h"

#include <limits>
#include <utility>

#include "base/utf8.h"

namespace llm::wire {

namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::string member_text(const Json& v, const char* key) {
  const Json* m = member(v, key);
  return m ? text_of(*m) : std::string();
}

// Both dialects report failures as {"error": {"message": ...}} (or a bare string).
std::string provider_error(const Json& error) {
  if (error.is_string()) return error.get<std::string>();
  std::string message = member_text(error, "message");
  if (message.empty()) message = error.dump(-1, ' ', false, Json::error_handler_t::replace);
  return message;
}

int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// `text` with every escaped UTF-16 surrogate that is not half of a pair ("\ud83d" alone)
// written as "\ufffd": the JSON reader refuses them, and one broken character must not fail
// a whole reply.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    int unit = hex4(text, i + 2);
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 12 <= text.size() && text.substr(i + 6, 2) == "\\u") {
      int next = hex4(text, i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (high || low) {
      out.append("\\ufffd");
    } else {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    i += 6;
  }
  return out;
}

// A provider may cut a character in two, send stray bytes or a lone surrogate escape: such
// text is read with the bad parts replaced rather than failing the whole reply.
Json parse_lossy(const std::string& text) {
  Json v = Json::parse(text, nullptr, false);
  if (!v.is_discarded()) return v;
  std::string repaired = replace_lone_surrogates(base::is_valid_utf8(text) ? text : base::lossy_utf8(text));
  return Json::parse(repaired, nullptr, false);
}

base::Status decode_failure(const std::string& what) {
  return base::Err("could not read the provider's reply: " + what);
}

void emit_text(const std::string& text, TurnReply& reply, const TurnSink& sink) {
  if (text.empty()) return;
  reply.text += text;
  if (sink.on_text) sink.on_text(text);
}

void emit_call(ToolCall call, TurnReply& reply, const TurnSink& sink) {
  if (call.arguments.find_first_not_of(" \t\r\n") == std::string::npos) call.arguments = "{}";
  if (call.id.empty()) call.id = "call_" + std::to_string(reply.tool_calls.size());
  reply.tool_calls.push_back(std::move(call));
  if (sink.on_tool_call) sink.on_tool_call(reply.tool_calls.back());
}

// A tool call's input object for the Anthropic dialect: the arguments when they are an
// object, else an empty object (the provider accepts nothing else there).
OJson input_object(const std::string& arguments) {
  OJson v = OJson::parse(arguments, nullptr, false);
  return v.is_object() ? v : OJson::object();
}

OJson openai_body(const TurnRequest& r) {
  OJson messages = OJson::array();
  if (!r.preamble.empty()) messages.push_back({{"role", "system"}, {"content", r.preamble}});
  for (const Message& m : r.messages) {
    switch (m.role) {
      case Message::Role::User: messages.push_back({{"role", "user"}, {"content", m.text}}); break;
      case Message::Role::Assistant: {
        OJson msg = {{"role", "assistant"}};
        msg["content"] = m.text.empty() && !m.tool_calls.empty() ? OJson(nullptr) : OJson(m.text);
        if (!m.tool_calls.empty()) {
          OJson calls = OJson::array();
          for (const ToolCall& c : m.tool_calls)
            calls.push_back({{"id", c.id}, {"type", "function"},
                             {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
          msg["tool_calls"] = std::move(calls);
        }
        messages.push_back(std::move(msg));
        break;
      }
      case Message::Role::ToolResults:
        for (const ToolResult& res : m.results)
          messages.push_back({{"role", "tool"}, {"tool_call_id", res.id}, {"content", res.content}});
        break;
    }
  }
  OJson body = {{"model", r.model}, {"messages", std::move(messages)}, {"max_tokens", r.max_tokens}};
  if (r.stream) body["stream"] = true;
  if (!r.tools.empty()) {
    OJson tools = OJson::array();
    for (const ToolDefinition& t : r.tools)
      tools.push_back({{"type", "function"},
                       {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
    body["tools"] = std::move(tools);
  }
  return body;
}

OJson anthropic_body(const TurnRequest& r) {
  OJson messages = OJson::array();
  for (const Message& m : r.messages) {
    switch (m.role) {
      case Message::Role::User: messages.push_back({{"role", "user"}, {"content", m.text}}); break;
      case Message::Role::Assistant: {
        if (m.tool_calls.empty()) {
          messages.push_back({{"role", "assistant"}, {"content", m.text}});
          break;
        }
        OJson content = OJson::array();
        if (!m.text.empty()) content.push_back({{"type", "text"}, {"text", m.text}});
        for (const ToolCall& c : m.tool_calls)
          content.push_back({{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", input_object(c.arguments)}});
        messages.push_back({{"role", "assistant"}, {"content", std::move(content)}});
        break;
      }
      case Message::Role::ToolResults: {
        OJson content = OJson::array();
        for (const ToolResult& res : m.results) {
          OJson block = {{"type", "tool_result"}, {"tool_use_id", res.id}, {"content", res.content}};
          if (res.is_error) block["is_error"] = true;
          content.push_back(std::move(block));
        }
        messages.push_back({{"role", "user"}, {"content", std::move(content)}});
        break;
      }
    }
  }
  OJson body = {{"model", r.model}, {"max_tokens", r.max_tokens}};
  if (!r.preamble.empty()) body["system"] = r.preamble;
  body["messages"] = std::move(messages);
  if (r.stream) body["stream"] = true;
  if (!r.tools.empty()) {
    OJson tools = OJson::array();
    for (const ToolDefinition& t : r.tools)
      tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.parameters}});
    body["tools"] = std::move(tools);
  }
  return body;
}

// Chat-completions stream: text in choices[0].delta.content; tool calls in
// choices[0].delta.tool_calls, fragments joined by their index; "[DONE]" closes.
class OpenAiDecoder : public StreamDecoder {
 public:
  base::Status event(const SseEvent& ev, TurnReply& reply, const TurnSink& sink) override {
    if (ev.data == "[DONE]") {
      done_ = true;
      flush(reply, sink);
      return {};
    }
    Json v = parse_lossy(ev.data);
    if (v.is_discarded()) return decode_failure("a stream event is not JSON");
    if (const Json* err = member(v, "error"); err && !err->is_null())
      return base::Err("provider error: " + provider_error(*err));
    const Json* choices = member(v, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return {};
    const Json& choice = (*choices)[0];
    if (const Json* delta = member(choice, "delta")) {
      if (const Json* content = member(*delta, "content")) emit_text(text_of(*content), reply, sink);
      if (const Json* calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
        bool unindexed_seen = false;
        for (const Json& frag : *calls) {
          const Json* index = member(frag, "index");
          const int64_t key = index && index->is_number_integer() ? index->get<int64_t>() : kNoIndex;
          const std::string id = member_text(frag, "id");
          // Some servers send each call whole without an index (or reuse one index): a new
          // id there is a new call, not more of the last one; so is a second fragment without
          // index in the same delta, which can only be a call of its own.
          const bool another = key == kNoIndex && std::exchange(unindexed_seen, true);
          auto at = current_.find(key);
          if (at == current_.end() || another ||
              (!id.empty() && !calls_[at->second].id.empty() && calls_[at->second].id != id)) {
            calls_.emplace_back();
            at = current_.insert_or_assign(key, calls_.size() - 1).first;
          }
          ToolCall& call = calls_[at->second];
          if (!id.empty() && call.id.empty()) call.id = id;
          if (const Json* fn = member(frag, "function")) {
            // A name may come in pieces, like the arguments.
            call.name += member_text(*fn, "name");
            call.arguments += member_text(*fn, "arguments");
          }
        }
      }
    }
    if (const Json* reason = member(choice, "finish_reason"); reason && reason->is_string()) {
      done_ = true;
      flush(reply, sink);
    }
    return {};
  }
  bool complete() const override { return done_; }
  void finish(TurnReply& reply, const TurnSink& sink) override { flush(reply, sink); }

 private:
  void flush(TurnReply& reply, const TurnSink& sink) {
    for (ToolCall& call : calls_) emit_call(std::move(call), reply, sink);
    calls_.clear();
    current_.clear();
  }
  static constexpr int64_t kNoIndex = std::numeric_limits<int64_t>::min();
  std::vector<ToolCall> calls_;             // in the order they began
  std::map<int64_t, std::size_t> current_;  // fragment index → the call its fragments continue
  bool done_ = false;
};

// Messages stream: content blocks opened, filled and closed by index; a tool_use block's
// input arrives as partial JSON text; "message_stop" closes.
class AnthropicDecoder : public StreamDecoder {
 public:
  base::Status event(const SseEvent& ev, TurnReply& reply, const TurnSink& sink) override {
    Json v = parse_lossy(ev.data);
    if (v.is_discarded()) return decode_failure("a stream event is not JSON");
    std::string type = member_text(v, "type");
    if (type.empty()) type = ev.event;
    if (type == "error") {
      const Json* err = member(v, "error");
      return base::Err("provider error: " + (err ? provider_error(*err) : std::string("unknown error")));
    }
    const Json* index_value = member(v, "index");
    int64_t index = index_value && index_value->is_number_integer() ? index_value->get<int64_t>() : 0;
    if (type == "content_block_start") {
      const Json* block = member(v, "content_block");
      if (!block) return {};
      std::string kind = member_text(*block, "type");
      if (kind == "text") {
        emit_text(member_text(*block, "text"), reply, sink);
      } else if (kind == "tool_use") {
        Block& b = blocks_[index];
        b.call.id = member_text(*block, "id");
        b.call.name = member_text(*block, "name");
        if (const Json* input = member(*block, "input"); input && input->is_object() && !input->empty())
          b.initial = input->dump();
      }
    } else if (type == "content_block_delta") {
      const Json* delta = member(v, "delta");
      if (!delta) return {};
      std::string kind = member_text(*delta, "type");
      if (kind == "text_delta") {
        emit_text(member_text(*delta, "text"), reply, sink);
      } else if (kind == "input_json_delta") {
        auto it = blocks_.find(index);
        if (it != blocks_.end()) it->second.call.arguments += member_text(*delta, "partial_json");
      }
    } else if (type == "content_block_stop") {
      auto it = blocks_.find(index);
      if (it != blocks_.end()) {
        close(it->second, reply, sink);
        blocks_.erase(it);
      }
    } else if (type == "message_stop") {
      done_ = true;
    }
    return {};
  }
  bool complete() const override { return done_; }
  void finish(TurnReply& reply, const TurnSink& sink) override {
    for (auto& [index, block] : blocks_) close(block, reply, sink);
    blocks_.clear();
  }

 private:
  struct Block {
    ToolCall call;
    std::string initial;  // input given whole in the block's start
  };
  static void close(Block& b, TurnReply& reply, const TurnSink& sink) {
    if (b.call.arguments.empty()) b.call.arguments = b.initial;
    emit_call(std::move(b.call), reply, sink);
  }
  std::map<int64_t, Block> blocks_;
  bool done_ = false;
};

}  // namespace

OJson request_body(ApiFormat format, const TurnRequest& request) {
  return format == ApiFormat::AnthropicCompatible ? anthropic_body(request) : openai_body(request);
}

std::unique_ptr<StreamDecoder> make_decoder(ApiFormat format) {
  if (format == ApiFormat::AnthropicCompatible) return std::make_unique<AnthropicDecoder>();
  return std::make_unique<OpenAiDecoder>();
}

base::Status decode_whole(ApiFormat format, const Json& body, TurnReply& reply, const TurnSink& sink) {
  if (!body.is_object()) return decode_failure("the reply is not a JSON object");
  if (const Json* err = member(body, "error"); err && !err->is_null())
    return base::Err("provider error: " + provider_error(*err));
  if (format == ApiFormat::AnthropicCompatible) {
    const Json* content = member(body, "content");
    if (!content || !content->is_array()) return decode_failure("the reply has no content");
    std::string text;
    for (const Json& block : *content)
      if (member_text(block, "type") == "text") text += member_text(block, "text");
    emit_text(text, reply, sink);
    for (const Json& block : *content) {
      if (member_text(block, "type") != "tool_use") continue;
      const Json* input = member(block, "input");
      emit_call({member_text(block, "id"), member_text(block, "name"), input ? input->dump() : "{}"}, reply, sink);
    }
    return {};
  }
  const Json* choices = member(body, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return decode_failure("the reply has no choices");
  const Json* message = member((*choices)[0], "message");
  if (!message) return decode_failure("the reply has no message");
  emit_text(member_text(*message, "content"), reply, sink);
  if (const Json* calls = member(*message, "tool_calls"); calls && calls->is_array()) {
    for (const Json& c : *calls) {
      const Json* fn = member(c, "function");
      emit_call({member_text(c, "id"), fn ? member_text(*fn, "name") : "", fn ? member_text(*fn, "arguments") : ""},
                reply, sink);
    }
  }
  return {};
}

}  // namespace llm::wire
