/*
 * Runs a prompt as a loop of model requests, where each reply's tool calls are executed in order
 * and their results join the request for the next turn. A failed client turn ends the loop with
 * its error, while a failed or unknown tool only yields an error result that the model gets to
 * read. The streaming and plain entry points share this loop and differ in the stream flag and the
 * callback.
 */
#include "llm/agent.h"

#include <exception>

namespace llm {

// The library throws on malformed or empty text; its message becomes the error.
base::Result<nlohmann::json> parse_json_text(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return base::Err(e.what());
  }
}

base::Result<std::string> Agent::run(const std::string& prompt, std::vector<Message> history, bool stream,
                                     const std::function<void(const AgentItem&)>& on_item) const {
  TurnRequest request;
  request.model = model_;
  request.preamble = preamble_;
  request.max_tokens = max_tokens_;
  request.stream = stream;
  request.messages = std::move(history);
  request.messages.push_back(Message::user(prompt));
  for (const auto& t : tools_) request.tools.push_back(t->definition());

  auto emit = [&](AgentItem item) {
    // prompt() passes no callback, so an empty one is skipped.
    if (on_item) on_item(item);
  };
  TurnSink sink;
  sink.on_text = [&](std::string_view text) { emit({AgentItem::Kind::Text, std::string(text), {}, {}}); };
  sink.on_tool_call = [&](const ToolCall& call) { emit({AgentItem::Kind::ToolCall, {}, call, {}}); };

  for (uint32_t turn = 1;; ++turn) {
    BASE_TRY(reply, client_.turn(request, sink));
    if (reply.tool_calls.empty()) return std::move(reply.text);
    // Checked before any tool runs: with a limit of 1, a first reply that asks for tools fails
    // here, though its calls were already emitted.
    if (turn >= max_turns_)
      return base::Err("the model was still calling tools after " + std::to_string(max_turns_) +
                       (max_turns_ == 1 ? " turn" : " turns") + " (turn limit reached)");
    Message results{Message::Role::ToolResults, {}, {}, {}};
    for (const ToolCall& call : reply.tool_calls) {
      ToolResult result{call.id, {}, false};
      const Tool* tool = nullptr;
      // There is no break, so among tools sharing a name the last added wins.
      for (const auto& t : tools_)
        if (t->definition().name == call.name) tool = t.get();
      if (!tool) {
        result.content = "tool not found: " + call.name;
        result.is_error = true;
      } else {
        base::Result<std::string> out = base::Err("");
        try {
          out = tool->call(call.arguments);
        } catch (const std::exception& e) {
          out = base::Err(std::string("the tool failed: ") + e.what());
        }
        result.is_error = !out;
        result.content = out ? std::move(*out) : out.error();
      }
      emit({AgentItem::Kind::ToolResult, {}, {}, result});
      results.results.push_back(std::move(result));
    }
    // The tool calls are moved out only now because the loop above reads them by reference. The
    // assistant message precedes its results, keeping calls ahead of answers.
    Message assistant = Message::assistant(std::move(reply.text));
    assistant.tool_calls = std::move(reply.tool_calls);
    request.messages.push_back(std::move(assistant));
    request.messages.push_back(std::move(results));
  }
}

void Agent::stream_prompt(const std::string& prompt, std::vector<Message> history,
                          const std::function<void(const AgentItem&)>& on_item) const {
  auto result = run(prompt, std::move(history), true, on_item);
  if (result)
    on_item({AgentItem::Kind::Final, std::move(*result), {}, {}});
  else
    on_item({AgentItem::Kind::Error, result.error(), {}, {}});
}

base::Result<std::string> Agent::prompt(const std::string& prompt) const {
  return run(prompt, {}, false, nullptr);
}

}  // namespace llm
