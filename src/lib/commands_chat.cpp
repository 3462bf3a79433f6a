// The two assistant commands. Both run on a thread of their own: they decode their arguments
// there, in table order, and answer the call exactly once when the run ends.
#include <algorithm>
#include <cctype>

#include "chatcmd/chat.h"
#include "lib/commands.h"

namespace norvi {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

base::Result<llmcfg::LlmConfig> config_arg(const jsonargs::Args& args) {
  BASE_TRY(raw, args.raw("config"));
  auto config = llmcfg::read_llm_config(*raw);
  if (!config) return args.fail("config", config.error());
  return config;
}

// A channel whose page has gone away: messages are dropped, the run goes on.
class DroppedChannel : public webview::Channel {
 public:
  void send(std::string) override {}
};

base::Result<std::shared_ptr<webview::Channel>> channel_arg(const jsonargs::Args& args, webview::CallContext& ctx,
                                                            std::string_view key) {
  BASE_TRY(reference, args.text(key));
  std::string_view id = std::string_view(reference).substr(std::min(reference.size(), kChannelPrefix.size()));
  bool well_formed = reference.starts_with(kChannelPrefix) && !id.empty() && id.size() <= 10 &&
                     std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!well_formed)
    return args.fail(key, "invalid channel value `" + reference + "`, expected a string in the `" +
                              std::string(kChannelPrefix) + "ID` format");
  std::shared_ptr<webview::Channel> channel = ctx.open_channel ? ctx.open_channel(reference) : nullptr;
  if (!channel) channel = std::make_shared<DroppedChannel>();
  return channel;
}

void answer(webview::Responder& responder, const base::Result<std::string>& result) {
  if (result)
    responder.resolve(jsonargs::dump(Json(*result)));
  else
    responder.reject(result.error());
}

void chat_send(const jsonargs::Args& args, webview::CallContext& ctx, webview::Responder& responder) {
  auto run = [&]() -> base::Result<std::string> {
    BASE_TRY(config, config_arg(args));
    BASE_TRY(system_prompt, args.text("systemPrompt"));
    BASE_TRY(raw_messages, args.raw("messages"));
    auto messages = chatcmd::read_messages(*raw_messages);
    if (!messages) return args.fail("messages", messages.error());
    BASE_TRY(root, args.path("root"));
    BASE_TRY(channel, channel_arg(args, ctx, "onEvent"));
    return chatcmd::chat_send(config, system_prompt, *messages, root, [&](const llmcfg::StreamEvent& event) {
      // A message that cannot be delivered is dropped; the run goes on.
      try {
        channel->send(llmcfg::to_json(event));
      } catch (...) {
      }
    });
  };
  answer(responder, run());
}

void llm_test_connection(const jsonargs::Args& args, webview::CallContext&, webview::Responder& responder) {
  auto run = [&]() -> base::Result<std::string> {
    BASE_TRY(config, config_arg(args));
    return chatcmd::llm_test_connection(config);
  };
  answer(responder, run());
}

}  // namespace

std::vector<CommandRow> chat_command_rows() {
  return {
      {"chat_send", nullptr, chat_send},
      {"llm_test_connection", nullptr, llm_test_connection},
  };
}

}  // namespace norvi
