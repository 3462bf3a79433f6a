// The two assistant commands and the agent they share: a streamed multi-turn chat over a
// message history, and a one-prompt connection test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "llm/agent.h"
#include "llm/config.h"

namespace chatcmd {

// One history entry sent by the page.
struct IpcMessage {
  enum class Role { User, Assistant };
  Role role = Role::User;
  std::string content;
};

// Reads the `messages` argument: a list of {"role": "user" | "assistant", "content": text}
// (an entry may also be an array whose first element is the role). The failure is the
// reader's reason; one malformed entry refuses the whole list.
base::Result<std::vector<IpcMessage>> read_messages(const nlohmann::json& value);

// The provider client, model, system prompt, 4096 output tokens per turn, the turn limit and
// the tools switched on (in their fixed order), each with its own copy of `root`. Fails with
// the validation text, or the client's text when the key cannot be sent.
base::Result<llm::Agent> build_agent(const llmcfg::LlmConfig& config, const std::string& preamble,
                                     const std::string& root);

using EventSink = std::function<void(const llmcfg::StreamEvent&)>;

// Runs one chat: the last "user" entry is the prompt, the entries before it the history.
// Refusals before streaming ("no user message", invalid configuration) send nothing; once
// streaming has started exactly one "done" or "error" event closes the run, and the result
// carries the same text as that event (the reply, or the error message).
base::Result<std::string> chat_send(const llmcfg::LlmConfig& config, const std::string& system_prompt,
                                    const std::vector<IpcMessage>& messages, const std::string& root,
                                    const EventSink& on_event);

// Sends "Hi" once, without streaming, with the configured tools rooted at a new empty private
// folder that is removed afterwards; returns the model's reply.
base::Result<std::string> llm_test_connection(const llmcfg::LlmConfig& config);

}  // namespace chatcmd
