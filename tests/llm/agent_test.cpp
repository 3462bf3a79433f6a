// The multi-turn agent loop against the fake provider: tool calls run between turns, their
// results go back in each dialect's shape, tool errors become results, the turn limit holds.
#include <gtest/gtest.h>

#include "llm/agent.h"
#include "support/fake_llm_server.h"

namespace {

using namespace testing_support;
using llm::AgentItem;
using llm::ApiFormat;
using Json = nlohmann::json;

// Records the argument text of each call and echoes it back, unless it was built with the name
// `broken`: then it fails with a fixed error. One class so covers both the result and the error
// path of the loop.
class EchoTool : public llm::Tool {
 public:
  explicit EchoTool(std::string name) : name_(std::move(name)) {}
  llm::ToolDefinition definition() const override {
    return {name_, "Echoes.", nlohmann::ordered_json::parse(R"({"type":"object","properties":{}})")};
  }
  base::Result<std::string> call(std::string_view args) const override {
    // Recorded before the name is looked at, so failed calls are kept too.
    calls.emplace_back(args);
    if (name_ == "broken") return base::Err("no such file");
    return "echo " + std::string(args);
  }
  // Mutable because call() is const in the interface it overrides, yet has to record.
  mutable std::vector<std::string> calls;

 private:
  std::string name_;
};

struct Trace {
  std::vector<AgentItem> items;
  std::string kinds() const {
    std::string s;
    // The kind's numeric value picks the letter, so this string must follow the order of
    // AgentItem::Kind: value 0 gives T, 1 C, 2 R, 3 F and 4 E. Reordering the enum without this
    // string changes what the tests compare.
    for (const auto& i : items) s += "TCRFE"[static_cast<int>(i.kind)];
    return s;
  }
};

// Builds an agent with a limit of three turns and two tools, `echo` first, which is the order the
// request's tool list is checked in. The agent owns the tools, so the pointer handed out through
// `echo` is good only while the returned agent lives.
llm::Agent make_agent(ApiFormat format, const FakeLlmServer& server, EchoTool** echo = nullptr) {
  auto client = llm::Client::create(format, "k", server.base_url());
  llm::Agent agent(std::move(*client), "m");
  agent.preamble("sys").max_turns(3);
  auto tool = std::make_unique<EchoTool>("echo");
  // Taken before the move below, which leaves `tool` null.
  if (echo) *echo = tool.get();
  agent.tool(std::move(tool)).tool(std::make_unique<EchoTool>("broken"));
  return agent;
}

TEST(Agent, OpenAiToolRoundTrip) {
  // The arguments of call 0 come in two pieces with call 1 between them, so they can only be
  // joined by index: `{"a":` and `1}` give `{"a":1}`.
  std::string first = openai_tool_chunk(0, "call_1", "echo", "{\"a\":") + openai_tool_chunk(1, "call_2", "broken", "") +
                      openai_tool_chunk(0, "", "", "1}") + openai_finish("tool_calls");
  FakeLlmServer server({{200, "text/event-stream", {first}, 0, false, {}},
                        {200, "text/event-stream", {openai_text_stream({"all ", "done"})}, 0, false, {}}});
  EchoTool* echo;
  auto agent = make_agent(ApiFormat::OpenAiCompatible, server, &echo);
  Trace run;
  agent.stream_prompt("now", {llm::Message::user("before"), llm::Message::assistant("ok")},
                      [&](const AgentItem& i) { run.items.push_back(i); });
  // Both calls are reported before either result, then come the two text pieces and the final
  // item, whose text is the pieces joined.
  EXPECT_EQ(run.kinds(), "CCRRTTF");
  EXPECT_EQ(run.items.back().text, "all done");
  EXPECT_EQ(echo->calls, std::vector<std::string>{"{\"a\":1}"});
  // Items 0 and 1 are the calls and 2 and 3 their results in the same order, so item 3 belongs to
  // `broken`.
  EXPECT_TRUE(run.items[3].result.is_error);
  EXPECT_EQ(run.items[3].result.content, "no such file");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  Json tools = reqs[0].json()["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0], Json::parse(R"({"type":"function","function":{"name":"echo","description":"Echoes.",
                                      "parameters":{"type":"object","properties":{}}}})"));
  // The second request replays everything: preamble, history, prompt, the assistant's calls, then
  // one tool message per call. Empty arguments go back as `{}`, and the failed tool's error text
  // is sent as plain content.
  Json messages = reqs[1].json()["messages"];
  EXPECT_EQ(messages, Json::parse(R"([
    {"role":"system","content":"sys"},
    {"role":"user","content":"before"},
    {"role":"assistant","content":"ok"},
    {"role":"user","content":"now"},
    {"role":"assistant","content":null,"tool_calls":[
      {"id":"call_1","type":"function","function":{"name":"echo","arguments":"{\"a\":1}"}},
      {"id":"call_2","type":"function","function":{"name":"broken","arguments":"{}"}}]},
    {"role":"tool","tool_call_id":"call_1","content":"echo {\"a\":1}"},
    {"role":"tool","tool_call_id":"call_2","content":"no such file"}])"));
}

TEST(Agent, AnthropicToolRoundTrip) {
  // The text arrives inside content_block_start with no delta after it, and must still be passed
  // on and replayed in the next request.
  std::string first = anthropic_message_start() +
                      sse_event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"Let me look."}})") +
                      sse_event(R"({"type":"content_block_stop","index":0})") +
                      sse_event(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_9","name":"echo","input":{}}})") +
                      sse_event(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"b\": true}"}})") +
                      sse_event(R"({"type":"content_block_stop","index":1})") + anthropic_message_stop("tool_use");
  FakeLlmServer server({{200, "text/event-stream", {first}, 0, false, {}},
                        {200, "text/event-stream", {anthropic_text_stream({"fine"})}, 0, false, {}}});
  auto agent = make_agent(ApiFormat::AnthropicCompatible, server);
  Trace run;
  agent.stream_prompt("now", {}, [&](const AgentItem& i) { run.items.push_back(i); });
  EXPECT_EQ(run.kinds(), "TCRTF");
  EXPECT_EQ(run.items.back().text, "fine");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].json()["tools"][1], Json::parse(R"({"name":"broken","description":"Echoes.",
                                                        "input_schema":{"type":"object","properties":{}}})"));
  Json messages = reqs[1].json()["messages"];
  // The tool received the raw text `{"b": true}` with its space, while the replayed call holds it
  // as a parsed object. The result goes back in a user message.
  EXPECT_EQ(messages, Json::parse(R"([
    {"role":"user","content":"now"},
    {"role":"assistant","content":[{"type":"text","text":"Let me look."},
                                   {"type":"tool_use","id":"toolu_9","name":"echo","input":{"b":true}}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_9","content":"echo {\"b\": true}"}]}])"));
}

TEST(Agent, TurnLimitEndsWithAnError) {
  std::string call = openai_tool_chunk(0, "c", "echo", "{}") + openai_finish("tool_calls");
  FakeLlmServer server;
  // Three replies for the three turns make_agent allows. Each asks for a tool again, so the limit
  // is what ends the run.
  for (int i = 0; i < 3; ++i) server.add({200, "text/event-stream", {call}, 0, false, {}});
  auto agent = make_agent(ApiFormat::OpenAiCompatible, server);
  Trace run;
  agent.stream_prompt("loop", {}, [&](const AgentItem& i) { run.items.push_back(i); });
  ASSERT_EQ(run.items.back().kind, AgentItem::Kind::Error);
  EXPECT_EQ(run.items.back().text, "the model was still calling tools after 3 turns (turn limit reached)");
  EXPECT_EQ(server.requests().size(), 3u);

  FakeLlmServer once({{200, "text/event-stream", {call}, 0, false, {}}});
  auto one_turn = make_agent(ApiFormat::OpenAiCompatible, once);
  // Replaces the limit of three; with one turn the message must use the singular.
  one_turn.max_turns(1);
  Trace single;
  one_turn.stream_prompt("loop", {}, [&](const AgentItem& i) { single.items.push_back(i); });
  EXPECT_EQ(single.items.back().text, "the model was still calling tools after 1 turn (turn limit reached)");
}

TEST(Agent, UnknownToolIsReportedToTheModel) {
  std::string call = openai_tool_chunk(0, "c", "nonexistent", "{}") + openai_finish("tool_calls");
  FakeLlmServer server({{200, "text/event-stream", {call}, 0, false, {}},
                        {200, "text/event-stream", {openai_text_stream({"ok"})}, 0, false, {}}});
  auto agent = make_agent(ApiFormat::OpenAiCompatible, server);
  Trace run;
  agent.stream_prompt("x", {}, [&](const AgentItem& i) { run.items.push_back(i); });
  // A result item appears although no tool ran, and the loop goes on to another turn, so the model
  // can react to the error text.
  EXPECT_EQ(run.kinds(), "CRTF");
  EXPECT_EQ(server.requests().at(1).json()["messages"].back()["content"], "tool not found: nonexistent");
}

TEST(Agent, NonStreamingPrompt) {
  FakeLlmServer server({{200, "application/json",
                         {R"({"choices":[{"message":{"role":"assistant","content":"Hello!"},"finish_reason":"stop"}]})"},
                         0, false, {}}});
  auto agent = make_agent(ApiFormat::OpenAiCompatible, server);
  auto reply = agent.prompt("Hi");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "Hello!");
  Json body = server.requests().at(0).json();
  // The key must be left out altogether, not sent as false.
  EXPECT_FALSE(body.contains("stream"));
  EXPECT_EQ(body["messages"].back(), Json({{"role", "user"}, {"content", "Hi"}}));
}

}  // namespace
