// chat_send and llm_test_connection through the real command table, against the loopback
// fake provider: events in order, exactly one closing event, refusals that send nothing, the
// key-error wording, and the key kept out of every text.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "lib/commands.h"
#include "lib/startup.h"
#include "llm/client.h"
#include "support/fake_llm_server.h"
#include "support/fixture.h"

namespace {

using namespace testing_support;
using Json = nlohmann::json;

// Every config built by config() carries this key, so tests can search any text for it. The
// provider error cases also have the server echo it back, to prove it does not reach the page.
const std::string kKey = "sk-live-ABCDEFGHIJKLMNOP";

// Stands in for the page on both sides of a command: Channel receives the progress events,
// Responder the closing answer. Every member is read and written under the mutex, so the callbacks
// may arrive on another thread while the test sits in wait().
class Recorder : public webview::Channel, public webview::Responder {
 public:
  void send(std::string message) override {
    std::lock_guard lock(mutex_);
    // Parsing comes first because the move on the next line empties the message. Both forms are
    // kept: the parsed one is easy to compare, while the raw one still shows key order and
    // spacing, which a parsed object loses.
    events_.push_back(Json::parse(message));
    raw_.push_back(std::move(message));
  }
  // A result arrives as JSON text and is parsed, so a returned string loses its quotes. An error
  // arrives as plain text and is wrapped as a JSON string unparsed. Either way a test can compare
  // reply.value with an ordinary string.
  void resolve(std::string value) override { finish(true, Json::parse(value)); }
  void reject(std::string error) override { finish(false, error); }

  // Waits for the answer (bounded); returns {ok, value}.
  CmdReply wait() {
    std::unique_lock lock(mutex_);
    // The predicate makes an answer that came before wait() count, since its notification is
    // already past. On a timeout the expectation fails and the default reply_ is returned, so the
    // test goes on rather than hanging.
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_ > 0; }));
    return reply_;
  }
  std::vector<Json> events() {
    // The lock covers the copy, so the caller can walk the result while further events come in.
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> raw() {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  int answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  // A second answer would overwrite reply_ but also raise the count, which is how a test checking
  // answers() can notice a command that closes twice.
  void finish(bool ok, Json value) {
    std::lock_guard lock(mutex_);
    ++answers_;
    reply_ = {ok, std::move(value)};
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> events_;
  std::vector<std::string> raw_;
  CmdReply reply_;
  int answers_ = 0;
};

std::shared_ptr<Recorder> call(const std::string& command, const Json& args) {
  // Process setup and state registration run once, on the first call, and all later tests share
  // the same registry. It is never deleted, so the pointer placed in ctx stays valid for as long
  // as the process runs.
  static webview::StateRegistry* state = [] {
    norvi::init_process();
    auto* s = new webview::StateRegistry();
    norvi::register_shared_state(*s);
    return s;
  }();
  auto recorder = std::make_shared<Recorder>();
  webview::CallContext ctx;
  ctx.window_label = "main";
  ctx.state = state;
  // Just one reference opens a channel, the one chat_args() puts in onEvent; another yields null.
  // The lambda holds its own shared_ptr, so the recorder lives as long as the context keeps this
  // function.
  ctx.open_channel = [recorder](std::string_view ref) -> std::shared_ptr<webview::Channel> {
    return ref == "__CHANNEL__:7" ? recorder : nullptr;
  };
  // Refused calls pass through here too and must still return true: the refusal itself is reported
  // through the recorder's reject(), not through this result.
  EXPECT_TRUE(norvi::invoke_handler(command, jsonargs::Args(command, args), ctx, recorder));
  return recorder;
}

// Only readFile is switched on, so the request offers a single tool and tests can state the exact
// list. A test that needs another tool changes the returned object.
Json config(const FakeLlmServer& server, const std::string& format = "openaiCompatible") {
  return {{"apiFormat", format},
          {"baseUrl", server.base_url() + "/v1"},
          {"apiKey", kKey},
          {"model", "test-model"},
          {"enabledTools", {{"readFile", true}, {"readFileRange", false}, {"listFiles", false}, {"gitTools", false}}}};
}

// The default root does not exist, which suits tests whose scripted replies call no tool. Tests
// that do run tools pass a TempDir instead.
Json chat_args(const Json& cfg, const std::vector<Json>& messages, const std::string& root = "/nonexistent") {
  return {{"config", cfg}, {"systemPrompt", "You review code."}, {"messages", Json(messages)}, {"root", root},
          {"onEvent", "__CHANNEL__:7"}};
}

Json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }
Json assistant(const std::string& text) { return {{"content", text}, {"role", "assistant"}}; }

TEST(ChatSend, StreamsPiecesThenDoneAndSendsTheHistory) {
  FakeLlmServer server({{200, "text/event-stream", {openai_text_stream({"One ", "two ", "three."})}, 2, false, {}}});
  // The history ends on an assistant turn, D, which the request is expected to leave out: the body
  // checked below holds the system prompt, then A, B and C, so the last message sent is the
  // user's.
  auto rec = call("chat_send", chat_args(config(server), {user("A"), assistant("B"), user("C"), assistant("D")}));
  auto reply = rec->wait();
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, "One two three.");
  // Compared as raw text on purpose: the page's messages have a fixed key order with "type" first,
  // and parsed objects would compare equal in any order.
  EXPECT_EQ(rec->raw(), (std::vector<std::string>{R"({"type":"textDelta","text":"One "})",
                                                  R"({"type":"textDelta","text":"two "})",
                                                  R"({"type":"textDelta","text":"three."})", R"({"type":"done"})"}));
  Json body = server.requests().at(0).json();
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"system","content":"You review code."},
    {"role":"user","content":"A"},{"role":"assistant","content":"B"},{"role":"user","content":"C"}])"));
  EXPECT_EQ(body["tools"].size(), 1u);
  EXPECT_EQ(body["tools"][0]["function"]["name"], "read_file");
  EXPECT_EQ(rec->answers(), 1);
}

TEST(ChatSend, ToolCallEventsComeBeforeTheToolRunsEvenWhenItFails) {
  TempDir root;
  // The file named here is never created in root, so the read must fail. The first reply makes the
  // call and the second is the model's text after it has seen the result.
  std::string first = openai_tool_chunk(0, "call_7", "read_file", R"({"path":"missing.txt"})") + openai_finish("tool_calls");
  FakeLlmServer server({{200, "text/event-stream", {first}, 0, false, {}},
                        {200, "text/event-stream", {openai_text_stream({"No such file."})}, 0, false, {}}});
  auto rec = call("chat_send", chat_args(config(server), {user("read it")}, root.str()));
  auto reply = rec->wait();
  ASSERT_TRUE(reply.ok) << reply.value;
  // The end event says success with an empty preview although the file is missing, so it marks the
  // end of the call as streamed and says nothing of how the tool fared.
  EXPECT_EQ(rec->raw(), (std::vector<std::string>{R"({"type":"toolCallStart","id":"call_7","name":"read_file"})",
                                                  R"({"type":"toolCallEnd","id":"call_7","success":true,"preview":""})",
                                                  R"({"type":"textDelta","text":"No such file."})",
                                                  R"({"type":"done"})"}));
  // The failure shows up here instead: the second request ends with a tool message that repeats
  // the id of the call and has some text, so the model learns what happened.
  Json tool_message = server.requests().at(1).json()["messages"].back();
  EXPECT_EQ(tool_message["role"], "tool");
  EXPECT_EQ(tool_message["tool_call_id"], "call_7");
  EXPECT_FALSE(tool_message["content"].get<std::string>().empty());
}

// Calls streamed with neither index nor id, as some providers send them: what the page is told
// was called, and what the tools answered, for each delta sequence.
TEST(ChatSend, ToolCallsWithoutIndexOrIdReachThePageAsTheModelMadeThem) {
  TempDir root;
  root.write("a.txt", "alpha\n");
  // Builds one server-sent event holding the given calls in a single delta. Calls in one vector
  // share a delta; joining two results with + spreads them over two.
  auto delta = [](std::vector<Json> calls) {
    return sse_event(Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", Json(calls)}}}}}}}.dump());
  };
  // Leaves out both index and id, so the reader has nothing but names, arguments and order to tell
  // a new call from a continued one.
  auto fn = [](const std::string& name, const std::string& args) {
    return Json{{"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
  };
  // This one has no arguments key at all, which is not the same input as the empty string fn() can
  // give; args_only below is the reverse, arguments without a name.
  const Json name_only = {{"function", {{"name", "list_files"}}}};
  const Json args_only = {{"function", {{"arguments", "{}"}}}};
  const std::string read_a = R"({"path":"a.txt"})";
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> names;
  };
  // The cases pin where one call ends and the next begins. "list_" followed by "files" must join
  // into list_files, but list_files followed by list_files must stay two calls. Arguments join as
  // well: the pieces {"path": and "a.txt"} make up the same text as read_a.
  std::vector<Case> cases = {
      {"a call with empty arguments, then a whole call in the next delta",
       delta({fn("list_files", "")}) + delta({fn("read_file", read_a)}), {"list_files", "read_file"}},
      {"a call with empty arguments, then a whole call in the same delta",
       delta({fn("list_files", ""), fn("read_file", read_a)}), {"list_files", "read_file"}},
      {"a call without an arguments key, then a whole call", delta({name_only}) + delta({fn("read_file", read_a)}),
       {"list_files", "read_file"}},
      {"the same tool twice, each with empty arguments", delta({fn("list_files", "")}) + delta({fn("list_files", "")}),
       {"list_files", "list_files"}},
      {"a name in pieces, then a whole call",
       delta({fn("list_", "")}) + delta({fn("files", "")}) + delta({fn("read_file", read_a)}),
       {"list_files", "read_file"}},
      {"a name and its arguments in pieces, then a call with empty arguments",
       delta({fn("read", "")}) + delta({fn("_file", R"({"path":)")}) + delta({fn("", R"("a.txt"})")}) +
           delta({fn("list_files", "")}),
       {"read_file", "list_files"}},
      {"a call with empty arguments whose arguments follow without a name",
       delta({fn("list_files", "")}) + delta({args_only}), {"list_files"}},
      {"a call to a tool not offered, then a whole call", delta({fn("nope", "")}) + delta({fn("list_files", "")}),
       {"nope", "list_files"}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server, so the request count and positions below belong to that case
    // alone. The second reply ends the exchange with plain text once the tools have answered.
    FakeLlmServer server({{200, "text/event-stream", {c.body + openai_finish("tool_calls")}, 0, false, {}},
                          {200, "text/event-stream", {openai_text_stream({"ok"})}, 0, false, {}}});
    Json cfg = config(server);
    // config() leaves this tool off, and without it list_files would be answered as a tool not
    // offered, just like "nope".
    cfg["enabledTools"]["listFiles"] = true;
    auto rec = call("chat_send", chat_args(cfg, {user("look")}, root.str()));
    auto reply = rec->wait();
    ASSERT_TRUE(reply.ok) << c.what << ": " << reply.value;
    std::vector<std::string> started;
    for (const Json& ev : rec->events())
      if (ev["type"] == "toolCallStart") started.push_back(ev["name"]);
    EXPECT_EQ(started, c.names) << c.what;
    // Must stop the test on failure, since the next lines index the second request.
    ASSERT_EQ(server.requests().size(), 2u) << c.what;
    std::vector<std::string> answers;
    // Held in a named variable because the loop walks a part of it; looping directly over the
    // temporary's "messages" would leave the reference dangling before C++23.
    const Json sent = server.requests()[1].json();
    for (const Json& m : sent["messages"])
      if (m["role"] == "tool") answers.push_back(m["content"]);
    ASSERT_EQ(answers.size(), c.names.size()) << c.what;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const bool offered = c.names[i] != "nope";
      // Compares two booleans so that one line covers both sides: an offered tool's answer must
      // lack "not found", and the answer for "nope" must contain it.
      EXPECT_EQ(answers[i].find("not found") == std::string::npos, offered) << c.what << ": " << answers[i];
      // The contents show that each answer belongs to the call at the same position and that its
      // arguments were put together correctly: a listing names a.txt, while a read returns the
      // text inside it.
      if (c.names[i] == "list_files") {
        EXPECT_NE(answers[i].find("a.txt"), std::string::npos) << c.what;
      } else if (c.names[i] == "read_file") {
        EXPECT_NE(answers[i].find("alpha"), std::string::npos) << c.what;
      }
    }
  }
}

TEST(ChatSend, RefusalsBeforeStreamingSendNothing) {
  // No replies are scripted, because none of these calls may get as far as a request; the last
  // line of the test checks that.
  FakeLlmServer server;
  struct Case {
    Json args;
    std::string expected;
  };
  Json bad_config = config(server);
  // A single space rather than an empty string, so the check has to treat a blank model as
  // missing.
  bad_config["model"] = " ";
  Json ctrl_key = config(server);
  // A line break inside the key would end the header early and start another one, so the call must
  // be refused before anything is sent.
  ctrl_key["apiKey"] = kKey + "\r\nX-Evil: 1";
  // Some cases carry two faults to fix the order of the checks. A blank model with no messages
  // reports the model, and a wrong apiFormat with no systemPrompt reports the config. A history
  // holding only an assistant turn counts as having no user message.
  std::vector<Case> cases = {
      {chat_args(config(server), {}), "no user message"},
      {chat_args(config(server), {assistant("only")}), "no user message"},
      {chat_args(bad_config, {}), "model is required"},
      {chat_args(ctrl_key, {user("x")}), "the API key contains a control character and cannot be sent in an HTTP header"},
      {chat_args(config(server), {user("x"), {{"role", "system"}, {"content", "y"}}}),
       "invalid args `messages` for command `chat_send`: unknown variant `system`, expected `user` or `assistant`"},
      {chat_args(config(server), {{{"role", "user"}}}),
       "invalid args `messages` for command `chat_send`: missing field `content`"},
      {chat_args(config(server), {{{"content", "x"}}}),
       "invalid args `messages` for command `chat_send`: missing field `role`"},
      {Json{{"config", config(server)}}, "invalid args `systemPrompt` for command `chat_send`: command chat_send missing "
                                         "required key systemPrompt"},
      {Json{{"config", {{"apiFormat", "openai"}}}},
       "invalid args `config` for command `chat_send`: unknown variant `openai`, expected `openaiCompatible` or "
       "`anthropicCompatible`"},
  };
  Json no_channel = chat_args(config(server), {user("x")});
  no_channel["onEvent"] = "channel-7";
  cases.push_back({no_channel, "invalid args `onEvent` for command `chat_send`: invalid channel value `channel-7`, "
                               "expected a string in the `__CHANNEL__:ID` format"});
  for (const auto& c : cases) {
    auto rec = call("chat_send", c.args);
    auto reply = rec->wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.expected);
    // A refusal is told through the answer alone. This differs from a failure after the request
    // has gone out, which also sends an error event.
    EXPECT_TRUE(rec->events().empty()) << c.expected;
    EXPECT_EQ(reply.value.get<std::string>().find(kKey), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(ChatSend, ProviderErrorsCloseWithOneErrorEvent) {
  struct Case {
    std::string format;
    FakeReply reply;
    std::string expected;
  };
  // The wording follows the provider's message: the first 401 becomes a hint about Settings, while
  // the second keeps its status and text. The third fails inside a 200 stream, and there the
  // echoed key is replaced by ***.
  std::vector<Case> cases = {
      {"openaiCompatible",
       {401, "application/json",
        {R"({"error":{"message":"Incorrect API key provided: )" + kKey + R"(","code":"invalid_api_key"}})"}, 0, false, {}},
       "LLM request failed (check your API key in Settings)"},
      {"anthropicCompatible",
       {401, "application/json", {R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"},
        0, false, {}},
       "HTTP status 401: invalid x-api-key"},
      {"openaiCompatible",
       {200, "text/event-stream", {sse_event(R"({"error":{"message":"quota for )" + kKey + R"( exceeded"}})")}, 0, false, {}},
       "provider error: quota for *** exceeded"},
  };
  for (auto& c : cases) {
    FakeLlmServer server({c.reply});
    auto rec = call("chat_send", chat_args(config(server, c.format), {user("hi")}));
    auto reply = rec->wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.expected);
    // One event means that no "done" follows the error. It has to hold the same text as the
    // rejected answer.
    ASSERT_EQ(rec->events().size(), 1u);
    EXPECT_EQ(rec->events()[0], Json({{"type", "error"}, {"message", c.expected}}));
  }
}

TEST(ChatSend, CutMidStreamAfterTextEndsWithErrorAndNoRepeat) {
  std::string body = openai_text_stream({"Hello ", "world"});
  // The cut falls 20 bytes before "world", inside the second event, so "Hello " arrives whole and
  // the next piece never completes. The true flag then breaks the connection. The second reply is
  // a full stream that would be served if the command tried again.
  FakeLlmServer server({{200, "text/event-stream", {body.substr(0, body.find("world") - 20)}, 0, true, {}},
                        {200, "text/event-stream", {body}, 0, false, {}}});
  auto rec = call("chat_send", chat_args(config(server), {user("hi")}));
  auto reply = rec->wait();
  EXPECT_FALSE(reply.ok);
  auto events = rec->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], Json({{"type", "textDelta"}, {"text", "Hello "}}));
  EXPECT_EQ(events[1]["type"], "error");
  EXPECT_EQ(events[1]["message"], reply.value);
  // Trying again after text has reached the page would show "Hello " twice, so the second scripted
  // reply must stay unused.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ChatSend, ThroughTheHeadlessRunner) {
  FakeLlmServer server({{200, "text/event-stream", {anthropic_text_stream({"Hi ", "there"})}, 0, false, {}}});
  Json args = chat_args(config(server, "anthropicCompatible"), {user("hello")});
  // Here the runner opens the channel, not call(), so the reference is the runner's placeholder
  // instead of the one the recorder answers to.
  args["onEvent"] = "$channel";
  auto lines = norvi_cmd_stream({{{"cmd", "chat_send"}, {"args", args}}});
  std::vector<Json> channel;
  Json reply;
  for (const auto& line : lines) {
    // Events and the final answer come back in one list of lines, told apart by their key. The two
    // text pieces and the closing "done" make the three channel entries expected below.
    if (line.contains("channel")) channel.push_back(line["channel"]);
    if (line.contains("reply")) reply = line["reply"];
  }
  EXPECT_EQ(reply, "Hi there");
  ASSERT_EQ(channel.size(), 3u);
  EXPECT_EQ(channel[2], Json({{"type", "done"}}));
}

// The application's bounds are minutes long; the test shortens the idle bound for its run.
class ShortIdleBound {
 public:
  // Starts from a copy of the current limits so that only the idle bound changes. The override is
  // global, so the object must exist before the command is started.
  ShortIdleBound() : saved_(llm::default_limits()) {
    llm::Limits l = saved_;
    l.idle = std::chrono::milliseconds(300);
    llm::override_default_limits_for_tests(l);
  }
  // Restoring in the destructor covers the early return of a failed ASSERT as well, so later tests
  // get the normal limits back.
  ~ShortIdleBound() { llm::override_default_limits_for_tests(saved_); }

 private:
  llm::Limits saved_;
};

TEST(ChatSend, StalledProviderEndsWithTheIdleText) {
  ShortIdleBound bound;
  // The 300 comes from ShortIdleBound, so the two must change together.
  const std::string idle = "the provider sent nothing for 300 ms: the request was stopped";
  FakeReply stalled{200, "text/event-stream", {sse_event(R"({"choices":[{"index":0,"delta":{"content":"Hel"}}]})")}, 0,
                    false, {}};
  // Keeps the connection open and quiet after the first piece, far longer than the 300 ms bound,
  // so the idle limit has to end the request rather than the server closing it.
  stalled.hold_ms = 20000;
  FakeLlmServer server({stalled});
  auto rec = call("chat_send", chat_args(config(server), {user("hi")}));
  auto reply = rec->wait();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, idle);
  auto events = rec->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], Json({{"type", "textDelta"}, {"text", "Hel"}}));
  EXPECT_EQ(events[1], Json({{"type", "error"}, {"message", idle}}));

  // The same bound must hold for the call that does not stream, even when no piece of the body
  // ever arrives.
  FakeReply silent{200, "application/json", {}, 0, false, {}};
  silent.hold_ms = 20000;
  FakeLlmServer test_server({silent});
  auto test = call("llm_test_connection", {{"config", config(test_server)}})->wait();
  EXPECT_FALSE(test.ok);
  EXPECT_EQ(test.value, idle);
}

TEST(LlmTestConnection, RootsToolsAtAnEmptyPrivateFolderRemovedAfterwards) {
  TempDir tmp;
  // The command's private folder should now be created inside tmp, where the is_empty check at the
  // end would find anything left behind. It has to be set before the call.
  setenv("TMPDIR", tmp.str().c_str(), 1);
  std::string call_list = R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[
      {"id":"c1","type":"function","function":{"name":"list_files","arguments":"{}"}}]},"finish_reason":"tool_calls"}]})";
  FakeLlmServer server({{200, "application/json", {call_list}, 0, false, {}},
                        {200, "application/json",
                         {R"({"choices":[{"message":{"role":"assistant","content":"Hello!"},"finish_reason":"stop"}]})"},
                         0, false, {}}});
  Json cfg = config(server);
  // With the record absent every tool is on by default, which gives the seven names expected
  // below, four of them from the git switch.
  cfg.erase("enabledTools");
  auto rec = call("llm_test_connection", {{"config", cfg}});
  auto reply = rec->wait();
  // Done before the first ASSERT, which could return early and leave the variable pointing at a
  // deleted folder for later tests.
  unsetenv("TMPDIR");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, "Hello!");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  Json first = reqs[0].json();
  EXPECT_FALSE(first.contains("stream"));
  EXPECT_EQ(first["messages"], Json::parse(R"([{"role":"system","content":"You are a test endpoint. Reply briefly."},
                                               {"role":"user","content":"Hi"}])"));
  std::vector<std::string> names;
  for (const auto& t : first["tools"]) names.push_back(t["function"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"read_file", "read_file_range", "list_files", "git_status", "git_diff",
                                             "git_log", "git_show"}));
  EXPECT_EQ(reqs[1].json()["messages"].back()["content"], "[]");  // the tools saw an empty folder
  EXPECT_TRUE(fs::is_empty(tmp.path()));                           // and it is gone
  EXPECT_TRUE(rec->events().empty());
}

TEST(LlmTestConnection, ErrorWording) {
  // Both replies are 401 for the same API format and differ only in the message, so the text alone
  // decides between the friendly hint and the plain status line.
  FakeLlmServer server({{401, "application/json", {R"({"error":{"message":"Incorrect API key provided"}})"}, 0, false, {}},
                        {401, "application/json", {R"({"error":{"message":"invalid x-api-key"}})"}, 0, false, {}}});
  auto reply = call("llm_test_connection", {{"config", config(server)}})->wait();
  EXPECT_EQ(reply.value, "Authentication failed (check your API key)");
  reply = call("llm_test_connection", {{"config", config(server)}})->wait();
  EXPECT_EQ(reply.value, "HTTP status 401: invalid x-api-key");
  Json bad = config(server);
  // The output limit is at its lowest allowed value, so zero turns is the only fault. The request
  // count stays at two, which shows that this check runs before anything is sent.
  bad["guards"] = {{"maxTurns", 0}, {"maxToolOutput", 1000}};
  reply = call("llm_test_connection", {{"config", bad}})->wait();
  EXPECT_EQ(reply.value, "max_turns must be at least 1");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
