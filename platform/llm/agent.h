// The multi-turn agent: sends the conversation, runs the tools the model asks for between
// turns, hands the results back and stops at the final answer or the turn limit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "llm/client.h"
#include "llm/types.h"

namespace llm {

// One item of a streamed conversation, in the order produced.
struct AgentItem {
  enum class Kind {
    Text,        // a piece of the model's reply text (`text`)
    ToolCall,    // the model asked for a tool (`call`), reported before the tool runs
    ToolResult,  // what a tool returned (`result`), sent back to the model
    Final,       // the conversation ended with an answer (`text`: the last turn's text)
    Error,       // the conversation failed (`text`: the reason)
  };
  Kind kind;
  std::string text;
  ToolCall call;
  ToolResult result;
};

class Agent {
 public:
  Agent(Client client, std::string model) : client_(std::move(client)), model_(std::move(model)) {}

  Agent& preamble(std::string text) {
    preamble_ = std::move(text);
    return *this;
  }
  Agent& max_tokens(uint32_t n) {
    max_tokens_ = n;
    return *this;
  }
  // The number of model requests one prompt may make; a model still asking for tools in the
  // last of them ends the prompt with an error.
  Agent& max_turns(uint32_t n) {
    max_turns_ = n;
    return *this;
  }
  // Tools are offered to the model in the order added.
  Agent& tool(std::unique_ptr<Tool> t) {
    tools_.push_back(std::move(t));
    return *this;
  }

  const Client& client() const { return client_; }
  Client& client() { return client_; }
  const std::vector<std::unique_ptr<Tool>>& tools() const { return tools_; }
  uint32_t max_turns() const { return max_turns_; }

  // Streams a conversation: `history` then `prompt` as a user message. Every item goes to
  // `on_item` on the calling thread; the last one is exactly one Final or Error.
  void stream_prompt(const std::string& prompt, std::vector<Message> history,
                     const std::function<void(const AgentItem&)>& on_item) const;

  // The same conversation without streaming (the provider is asked for whole replies);
  // returns the last turn's text.
  base::Result<std::string> prompt(const std::string& prompt) const;

 private:
  base::Result<std::string> run(const std::string& prompt, std::vector<Message> history, bool stream,
                                const std::function<void(const AgentItem&)>& on_item) const;

  Client client_;
  std::string model_;
  std::string preamble_;
  uint32_t max_tokens_ = 4096;
  uint32_t max_turns_ = 20;
  std::vector<std::unique_ptr<Tool>> tools_;
};

}  // namespace llm
