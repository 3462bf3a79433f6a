/*
 * Builds an agent from the configuration and runs it in one of two ways: streamed, with each item
 * turned into an event for the caller's sink, or as a single blocking prompt. Both paths go
 * through build_agent, so they get the same validation, limits and tool choice. They differ in the
 * folder the tools are rooted at, and both replace failure texts that mention the API key with a
 * fixed hint.
 */
#include "chatcmd/chat.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/tools.h"

namespace chatcmd {

namespace {

using llmcfg::StreamEvent;

// The match is case-sensitive: "invalid api_key" and "API key missing" count, "api key missing"
// does not.
bool mentions_api_key(const std::string& text) {
  return text.find("api_key") != std::string::npos || text.find("API key") != std::string::npos;
}

// A new folder only this user can enter, removed with everything in it when the object goes.
class PrivateTempFolder {
 public:
  static base::Result<PrivateTempFolder> create() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp overwrites the six X's in place, so after the call this string holds the real folder
    // name.
    std::string pattern = (base / "norvi-llm-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))  // mode 0700
      return base::Err(std::string("could not create a temporary folder: ") + std::strerror(errno));
    return PrivateTempFolder(pattern);
  }
  // The source path is cleared explicitly because a moved-from string has no guaranteed content; a
  // leftover path would let the source's destructor delete the folder the new object now owns.
  PrivateTempFolder(PrivateTempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder() {
    if (path_.empty()) return;
    // With the error code, a failed removal is ignored rather than thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  explicit PrivateTempFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

base::Result<llm::Agent> build_agent(const llmcfg::LlmConfig& config, const std::string& preamble,
                                     const std::string& root) {
  BASE_CHECK(llmcfg::validate_config(config));
  BASE_TRY(client, llm::Client::create(config.api_format, config.api_key.value_or(""), config.base_url));
  llm::Agent agent(std::move(client), config.model);
  agent.preamble(preamble).max_tokens(4096).max_turns(config.guards.max_turns);
  const auto& on = config.enabled_tools;
  // The output budget applies to each tool separately; the file listing is built without one.
  const uint64_t budget = config.guards.max_tool_output;
  if (on.read_file) agent.tool(tools::read_file_tool(root, budget));
  if (on.read_file_range) agent.tool(tools::read_file_range_tool(root, budget));
  if (on.list_files) agent.tool(tools::list_files_tool(root));
  if (on.git_tools) {
    agent.tool(tools::git_status_tool(root, budget));
    agent.tool(tools::git_diff_tool(root, budget));
    agent.tool(tools::git_log_tool(root, budget));
    agent.tool(tools::git_show_tool(root, budget));
  }
  return agent;
}

base::Result<std::string> chat_send(const llmcfg::LlmConfig& config, const std::string& system_prompt,
                                    const std::vector<IpcMessage>& messages, const std::string& root,
                                    const EventSink& on_event) {
  BASE_TRY(agent, build_agent(config, system_prompt, root));
  auto last_user = std::find_if(messages.rbegin(), messages.rend(),
                                [](const IpcMessage& m) { return m.role == IpcMessage::Role::User; });
  // Checked after the agent is built, so a configuration error is reported ahead of a missing
  // prompt.
  if (last_user == messages.rend()) return base::Err("no user message");
  // A reverse iterator's base() points one past its element, hence the step back. For user A,
  // assistant B, user C, assistant D, the prompt is C, the history is A and B, and D is dropped.
  const auto prompt_at = std::prev(last_user.base());
  std::vector<llm::Message> history;
  for (auto it = messages.begin(); it != prompt_at; ++it)
    history.push_back(it->role == IpcMessage::Role::User ? llm::Message::user(it->content)
                                                         : llm::Message::assistant(it->content));

  std::string reply;
  // Placeholder until a Final or Error item replaces it.
  base::Result<std::string> outcome = base::Err("");
  agent.stream_prompt(prompt_at->content, std::move(history), [&](const llm::AgentItem& item) {
    switch (item.kind) {
      case llm::AgentItem::Kind::Text:
        on_event(StreamEvent::text_delta(item.text));
        reply += item.text;
        break;
      case llm::AgentItem::Kind::ToolCall:
        // Reported as the call is made, before the tool runs; its outcome is never reported.
        on_event(StreamEvent::tool_call_start(item.call.id, item.call.name));
        on_event(StreamEvent::tool_call_end(item.call.id, true, ""));
        break;
      case llm::AgentItem::Kind::ToolResult: break;
      case llm::AgentItem::Kind::Final:
        on_event(StreamEvent::done());
        // The streamed deltas win, and they include text sent before tool calls in earlier turns;
        // the final item's own text is used only when no delta carried any.
        outcome = reply.empty() ? item.text : reply;
        break;
      case llm::AgentItem::Kind::Error: {
        std::string message =
            mentions_api_key(item.text) ? "LLM request failed (check your API key in Settings)" : item.text;
        on_event(StreamEvent::error(message));
        outcome = base::Err(message);
        break;
      }
    }
  });
  return outcome;
}

base::Result<std::string> llm_test_connection(const llmcfg::LlmConfig& config) {
  // build_agent validates again, but checking here first means a bad configuration never creates a
  // folder.
  BASE_CHECK(llmcfg::validate_config(config));
  // The model on the other end may call the tools: give them an empty folder of their own
  // rather than whatever folder the process happens to run in.
  BASE_TRY(folder, PrivateTempFolder::create());
  // The agent is declared after the folder, so it is destroyed first and the folder outlives the
  // tools rooted in it.
  BASE_TRY(agent, build_agent(config, "You are a test endpoint. Reply briefly.", folder.path()));
  auto reply = agent.prompt("Hi");
  if (!reply) {
    const std::string& text = reply.error();
    return base::Err(mentions_api_key(text) ? "Authentication failed (check your API key)" : text);
  }
  return reply;
}

}  // namespace chatcmd
