#include "llm/wire.h"

#include <cstdint>
#include <cstdio>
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
  if (error.is_string()) return resolve_text(error.get<std::string>());
  std::string message = member_text(error, "message");
  if (message.empty()) message = error.dump(-1, ' ', false, Json::error_handler_t::replace);
  return resolve_text(message);
}


}  // namespace

// Text that a provider breaks is kept as broken units until it can be judged: a character may
// be cut in two and its halves sent in two events, either as raw bytes (invalid UTF-8 in each
// event) or as the two halves of a UTF-16 surrogate pair ("\ud83d" ending one event, "\ude00"
// starting the next). The JSON reader refuses both, so each broken unit is written as a mark the
// reader accepts: the noncharacter U+FDD0 (reserved for a program's internal use, never sent as
// text) followed by U+100000 + the unit (a byte 0x80..0xFF, or a surrogate 0xD800..0xDFFF).
// `resolve_text` turns marks back into text, joining the halves that meet.
constexpr std::string_view kMark = "\xEF\xB7\x90";
constexpr std::size_t kMarkedUnit = 7;  // the mark and a four-byte character


const std::string kReplacement = "\xEF\xBF\xBD";

static void append_marked_unit(std::string& out, uint32_t unit) {
  const uint32_t cp = 0x100000 + unit - 0x10000;
  char esc[32];
  std::snprintf(esc, sizeof esc, "\\ufdd0\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
  out.append(esc);
}

// The unit marked at text[i], or -1 when no marked unit starts there.
static int marked_unit_at(std::string_view text, std::size_t i) {
  if (i + kMarkedUnit > text.size() || text.substr(i, kMark.size()) != kMark) return -1;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + 3 + k]); };
  if (b(0) != 0xF4 || (b(1) & 0xF0) != 0x80 || (b(2) & 0xC0) != 0x80 || (b(3) & 0xC0) != 0x80) return -1;
  const int unit = ((b(1) & 0x0F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  return (unit >= 0x80 && unit <= 0xFF) || (unit >= 0xD800 && unit <= 0xDFFF) ? unit : -1;
}

// `text` with every escaped surrogate that is not half of a pair and every byte that is not
// part of a well-formed UTF-8 sequence written as a marked unit (see above).
std::string mark_broken_units(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 32);
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (std::size_t n = base::utf8_sequence_length(text, i)) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        append_marked_unit(out, c);
        ++i;
      }
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    int unit = base::hex4(text, i + 2);
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 12 <= text.size() && text.substr(i + 6, 2) == "\\u") {
      int next = base::hex4(text, i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (high || low) {
      append_marked_unit(out, static_cast<uint32_t>(unit));
      i += 6;
    } else {
      out.append(text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

// `text` as text: marked units that form a character together become it, the others U+FFFD.
// With `carry`, the units at the very end that may still be completed (the start of a UTF-8
// sequence, a high surrogate) are kept there instead and put before the next text; what `carry`
// held is put before `text`. The carry never holds more than one character's units.
std::string resolve_text(std::string_view text, std::string* carry) {
  std::string joined;
  if (carry && !carry->empty()) {
    joined = std::move(*carry) + std::string(text);
    carry->clear();
    text = joined;
  }
  if (text.find(kMark) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    int unit = marked_unit_at(text, i);
    if (unit < 0) {
      out.push_back(text[i++]);
    } else if (unit <= 0xFF) {
      const std::size_t start = i;
      std::string bytes;
      for (; (unit = marked_unit_at(text, i)) >= 0 && unit <= 0xFF; i += kMarkedUnit)
        bytes.push_back(static_cast<char>(unit));
      if (carry && i == n) {
        if (std::size_t keep = base::utf8_incomplete_tail(bytes)) {
          carry->assign(text.substr(start + (bytes.size() - keep) * kMarkedUnit));
          bytes.resize(bytes.size() - keep);
        }
      }
      out += base::lossy_utf8(bytes);
    } else if (unit <= 0xDBFF) {
      const int next = marked_unit_at(text, i + kMarkedUnit);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        base::append_utf8(out, 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (next - 0xDC00));
        i += 2 * kMarkedUnit;
      } else if (carry && i + kMarkedUnit == n) {
        carry->assign(text.substr(i));
        i = n;
      } else {
        out += kReplacement;
        i += kMarkedUnit;
      }
    } else {
      out += kReplacement;
      i += kMarkedUnit;
    }
  }
  return out;
}


namespace {

base::Status decode_failure(const std::string& what) {
  return base::Err("could not read the provider's reply: " + what);
}

// `carry` holds the start of a character cut at the end of the last piece (see `resolve_text`);
// null for a text that is whole.
void emit_text(const std::string& piece, TurnReply& reply, const TurnSink& sink, std::string* carry = nullptr) {
  const std::string text = resolve_text(piece, carry);
  if (text.empty()) return;
  reply.text += text;
  if (sink.on_text) sink.on_text(text);
}

// The end of the text: a character still waiting for its other half never gets it.
void flush_text(std::string& carry, TurnReply& reply, const TurnSink& sink) {
  if (carry.empty()) return;
  std::string rest;
  rest.swap(carry);
  emit_text(rest, reply, sink);
}

void emit_call(ToolCall call, TurnReply& reply, const TurnSink& sink) {
  // Fragments are joined before they are judged: a character may be cut between two of them.
  call.id = resolve_text(call.id);
  call.name = resolve_text(call.name);
  call.arguments = resolve_text(call.arguments);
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
  explicit OpenAiDecoder(std::vector<std::string> tool_names) : tool_names_(std::move(tool_names)) {}
  base::Status event(const SseEvent& ev, TurnReply& reply, const TurnSink& sink) override {
    if (ev.data == "[DONE]") {
      done_ = true;
      flush(reply, sink);
      return {};
    }
    Json v = parse_lossy<Json>(ev.data);
    if (v.is_discarded()) return decode_failure("a stream event is not JSON");
    if (const Json* err = member(v, "error"); err && !err->is_null())
      return base::Err("provider error: " + provider_error(*err));
    const Json* choices = member(v, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return {};
    const Json& choice = (*choices)[0];
    if (const Json* delta = member(choice, "delta")) {
      if (const Json* content = member(*delta, "content")) emit_text(text_of(*content), reply, sink, &carry_);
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
          const Json* fn = member(frag, "function");
          const bool named = fn && !member_text(*fn, "name").empty();
          auto at = current_.find(key);
          // A fragment with nothing to place it but its arguments is more of the last call.
          if (at == current_.end() && key == kNoIndex && id.empty() && !named && !calls_.empty())
            at = current_.insert_or_assign(key, calls_.size() - 1).first;
          // Without an id, only the name can tell more of the last call from a call of its own:
          // sent whole without an index, or under the index of the one before, where only a name
          // that no offered tool starts with tells it apart.
          const bool named_anew =
              at != current_.end() && id.empty() && named &&
              (key == kNoIndex ? !continues_name(calls_[at->second], member_text(*fn, "name"))
                               : !tool_names_.empty() && !repeats_name(calls_[at->second], member_text(*fn, "name")) &&
                                     !names_a_tool_start(calls_[at->second].name + member_text(*fn, "name")));
          if (at == current_.end() || another || named_anew ||
              (!id.empty() && !calls_[at->second].id.empty() && calls_[at->second].id != id)) {
            calls_.emplace_back();
            at = current_.insert_or_assign(key, calls_.size() - 1).first;
          }
          ToolCall& call = calls_[at->second];
          if (!id.empty() && call.id.empty()) call.id = id;
          if (fn) {
            // A name may come in pieces, like the arguments, or be sent again with every piece.
            if (std::string piece = member_text(*fn, "name"); !repeats_name(call, piece)) call.name += piece;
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
    flush_text(carry_, reply, sink);
    for (ToolCall& call : calls_) emit_call(std::move(call), reply, sink);
    calls_.clear();
    current_.clear();
  }
  // Whether a name piece sent with neither index nor id continues `call` rather than naming a
  // call of its own. A name comes before the arguments, so once they began it is a new call.
  // Before that an empty arguments text proves nothing (a tool that takes none is called with
  // ""), so the offered tools decide: the piece continues the name only if the joined name is
  // still the start of one of them. Without offered tools every name piece continues it.
  bool continues_name(const ToolCall& call, const std::string& piece) const {
    if (!call.arguments.empty()) return false;
    if (tool_names_.empty() || call.name.empty()) return true;
    return names_a_tool_start(call.name + piece);
  }
  // Whether a name piece is the call's whole name sent again (some servers repeat it in every
  // fragment of the call): the name so far is already an offered tool's, and the piece is all
  // of it. A piece that extends it ("read_file" + "_range") is not a repeat.
  bool repeats_name(const ToolCall& call, const std::string& piece) const {
    return !piece.empty() && piece == call.name &&
           std::find(tool_names_.begin(), tool_names_.end(), piece) != tool_names_.end();
  }
  // Whether an offered tool's name starts with `joined`.
  bool names_a_tool_start(const std::string& joined) const {
    return std::any_of(tool_names_.begin(), tool_names_.end(),
                       [&](const std::string& name) { return name.compare(0, joined.size(), joined) == 0; });
  }
  static constexpr int64_t kNoIndex = std::numeric_limits<int64_t>::min();
  const std::vector<std::string> tool_names_;  // the tools the request offered
  std::vector<ToolCall> calls_;             // in the order they began
  std::map<int64_t, std::size_t> current_;  // fragment index → the call its fragments continue
  std::string carry_;                       // see `emit_text`
  bool done_ = false;
};

// Messages stream: content blocks opened, filled and closed by index; a tool_use block's
// input arrives as partial JSON text; "message_stop" closes.
class AnthropicDecoder : public StreamDecoder {
 public:
  base::Status event(const SseEvent& ev, TurnReply& reply, const TurnSink& sink) override {
    Json v = parse_lossy<Json>(ev.data);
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
        emit_text(member_text(*block, "text"), reply, sink, &carry_);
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
        emit_text(member_text(*delta, "text"), reply, sink, &carry_);
      } else if (kind == "input_json_delta") {
        auto it = blocks_.find(index);
        if (it != blocks_.end()) it->second.call.arguments += member_text(*delta, "partial_json");
      }
    } else if (type == "content_block_stop") {
      flush_text(carry_, reply, sink);
      auto it = blocks_.find(index);
      if (it != blocks_.end()) {
        close(it->second, reply, sink);
        blocks_.erase(it);
      }
    } else if (type == "message_stop") {
      flush_text(carry_, reply, sink);
      done_ = true;
    }
    return {};
  }
  bool complete() const override { return done_; }
  void finish(TurnReply& reply, const TurnSink& sink) override {
    flush_text(carry_, reply, sink);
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
  std::string carry_;  // see `emit_text`
  bool done_ = false;
};

}  // namespace

OJson request_body(ApiFormat format, const TurnRequest& request) {
  return format == ApiFormat::AnthropicCompatible ? anthropic_body(request) : openai_body(request);
}

std::unique_ptr<StreamDecoder> make_decoder(ApiFormat format, const TurnRequest& request) {
  if (format == ApiFormat::AnthropicCompatible) return std::make_unique<AnthropicDecoder>();
  std::vector<std::string> tool_names;
  for (const ToolDefinition& t : request.tools) tool_names.push_back(t.name);
  return std::make_unique<OpenAiDecoder>(std::move(tool_names));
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
