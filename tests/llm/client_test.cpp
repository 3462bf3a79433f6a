// The provider clients against the loopback fake provider: wire format of the requests and
// decoding of every reply shape the providers send.
#include <gtest/gtest.h>

#include "llm/client.h"
#include "support/fake_llm_server.h"

namespace {

using namespace testing_support;
using llm::ApiFormat;
using llm::Client;
using llm::Message;
using llm::TurnReply;
using llm::TurnRequest;
using llm::TurnSink;
using Json = nlohmann::json;

// Some tests cut the key at fixed places, the furthest after 20 characters, and then search for
// pieces of four, so a replacement must stay longer than that and share no such piece with the
// expected error texts.
const std::string kKey = "sk-test-0123456789abcdef";

// Keeps what a turn hands over while it runs, apart from the reply it returns at the end. The
// callbacks made by sink() hold `this`, so the object must stay in place until the turn is over.
struct Captured {
  std::vector<std::string> texts;
  std::vector<llm::ToolCall> calls;
  TurnSink sink() {
    // The view is copied into a string of its own, so the record doesn't depend on the client's
    // buffer once the callback returns.
    return {[this](std::string_view t) { texts.emplace_back(t); },
            [this](const llm::ToolCall& c) { calls.push_back(c); }};
  }
};

// Builds a client for the fake server with up to three attempts and a 5 ms base delay, which keeps
// tests that retry quick. A test that expects every attempt to fail therefore queues three
// replies.
Client make(ApiFormat format, const FakeLlmServer& server, const std::string& key = kKey, std::string suffix = "/v1") {
  auto c = Client::create(format, key, server.base_url() + suffix);
  EXPECT_TRUE(c.ok());
  Client client = std::move(*c);
  client.set_retry_policy({3, std::chrono::milliseconds(5)});
  return client;
}

// Sets neither tools nor a temperature nor a token limit. The body checks rely on this: they
// expect the first two keys to be absent and max_tokens to be the default of 4096.
TurnRequest simple_request() {
  TurnRequest r;
  r.model = "m-1";
  r.preamble = "Be brief.";
  r.messages = {Message::user("first"), Message::assistant("second"), Message::user("third")};
  return r;
}

// Expects bare line feeds; a CR already in the input would end up doubled. Event streams may use
// either line ending, so the parser has to take both.
std::string crlf(std::string sse) {
  std::string out;
  for (char c : sse) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

// "é" and "😀" as bytes, so that cuts can fall inside them.
const std::string kText = "h\xC3\xA9llo \xF0\x9F\x98\x80 world";

TEST(Client, OpenAiStreamSplitAtAwkwardBytes) {
  std::string body = crlf(openai_text_stream({"h\xC3\xA9llo ", "\xF0\x9F\x98\x80", " world"}));
  // Cut inside "é", inside the emoji, between a CR and its LF, and one byte before the end.
  std::vector<std::size_t> cuts;
  // A cut is the offset at which the next piece starts. "é" has two bytes, so adding 1 parts them;
  // the emoji has four, so adding 2 halves it; adding 1 to the place of CR LF leaves the CR at the
  // end of one piece and the LF at the start of the next.
  cuts.push_back(body.find("\xC3\xA9") + 1);
  cuts.push_back(body.find("\xF0\x9F\x98\x80") + 2);
  // Searching from the previous cut keeps the offsets in rising order.
  cuts.push_back(body.find("\r\n", cuts.back()) + 1);
  cuts.push_back(body.size() - 1);
  FakeLlmServer server({{200, "text/event-stream", split_at(body, cuts), 3, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, kText);
  // One piece per event, however the bytes were cut on the way: the cuts must not show in what the
  // sink gets.
  EXPECT_EQ(got.texts, (std::vector<std::string>{"h\xC3\xA9llo ", "\xF0\x9F\x98\x80", " world"}));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  // Each dialect has its own key header, and the other one's headers must stay out of the request.
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + kKey);
  EXPECT_FALSE(reqs[0].has_header("x-api-key"));
  EXPECT_FALSE(reqs[0].has_header("anthropic-version"));
  Json body_sent = reqs[0].json();
  EXPECT_EQ(body_sent["model"], "m-1");
  EXPECT_EQ(body_sent["max_tokens"], 4096);
  EXPECT_EQ(body_sent["stream"], true);
  EXPECT_FALSE(body_sent.contains("temperature"));
  EXPECT_FALSE(body_sent.contains("tools"));
  // In this dialect the preamble becomes the first message, with the role `system`.
  EXPECT_EQ(body_sent["messages"], Json::parse(R"([
    {"role":"system","content":"Be brief."},
    {"role":"user","content":"first"},
    {"role":"assistant","content":"second"},
    {"role":"user","content":"third"}])"));
}

TEST(Client, AnthropicStreamSplitAtAwkwardBytes) {
  std::string body = crlf(anthropic_text_stream({"h\xC3\xA9llo ", "\xF0\x9F\x98\x80", " world"}));
  // This time the emoji is cut after three of its four bytes, so a single byte is left for the
  // next piece.
  std::vector<std::size_t> cuts = {body.find("\xC3\xA9") + 1, body.find("\xF0\x9F\x98\x80") + 3};
  cuts.push_back(body.find("\r\n", cuts.back()) + 1);
  FakeLlmServer server({{200, "text/event-stream", split_at(body, cuts), 3, false, {}}});
  Captured got;
  // A base URL ending in "/" gets no second one.
  auto reply = make(ApiFormat::AnthropicCompatible, server, kKey, "/").turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, kText);
  EXPECT_EQ(got.texts.size(), 3u);

  auto req = server.requests().at(0);
  EXPECT_EQ(req.path, "/v1/messages");
  // The bare key, without the `Bearer` prefix of the other dialect.
  EXPECT_EQ(req.header("x-api-key"), kKey);
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(req.has_header("authorization"));
  Json sent = req.json();
  EXPECT_EQ(sent["max_tokens"], 4096);
  // Here the preamble is a field of its own, so the message list below starts with the user's
  // first message.
  EXPECT_EQ(sent["system"], "Be brief.");
  EXPECT_FALSE(sent.contains("temperature"));
  EXPECT_FALSE(sent.contains("tools"));
  EXPECT_EQ(sent["messages"], Json::parse(R"([
    {"role":"user","content":"first"},
    {"role":"assistant","content":"second"},
    {"role":"user","content":"third"}])"));
}

TEST(Client, EmptyKeySendsNoKeyHeader) {
  // Both formats are run because each would put the key in a different header. With an empty key
  // the header must be left out, not sent with an empty value.
  for (auto format : {ApiFormat::OpenAiCompatible, ApiFormat::AnthropicCompatible}) {
    std::string body = format == ApiFormat::OpenAiCompatible ? openai_text_stream({"x"}) : anthropic_text_stream({"x"});
    FakeLlmServer server({{200, "text/event-stream", {body}, 0, false, {}}});
    Captured got;
    ASSERT_TRUE(make(format, server, "").turn(simple_request(), got.sink()).ok());
    auto req = server.requests().at(0);
    EXPECT_FALSE(req.has_header("authorization"));
    EXPECT_FALSE(req.has_header("x-api-key"));
  }
}

TEST(Client, KeyWithControlCharactersIsRefusedBeforeAnyRequest) {
  // A line break in the key would end the header line and let the rest pass as a further header.
  // The explicit length keeps the NUL byte in the third key; built from the bare literal, the
  // string would stop at `sk-`.
  for (const std::string& bad : std::vector<std::string>{"sk-abc\r\nX-Injected: 1", "sk-\n", std::string("sk-\0x", 4), "sk-\x7f"}) {
    auto c = Client::create(ApiFormat::OpenAiCompatible, bad, "http://127.0.0.1:9/");
    ASSERT_FALSE(c.ok());
    // The message may say what is wrong but not repeat the key.
    EXPECT_EQ(c.error().find(bad), std::string::npos);
    EXPECT_NE(c.error().find("control character"), std::string::npos);
  }
  // A tab within the key is refused, though blanks around a pasted key are trimmed. The next line
  // shows that bytes above ASCII and inner spaces are accepted.
  EXPECT_FALSE(Client::create(ApiFormat::OpenAiCompatible, "sk-with\ttab", "http://x/").ok());
  EXPECT_TRUE(Client::create(ApiFormat::OpenAiCompatible, "sk-\xC3\xA9 space", "http://x/").ok());
}

TEST(Client, OpenAiParallelToolCallsFromFragments) {
  // Call 1 opens before the arguments of call 0 arrive, and the later fragments carry only an
  // index. The three pieces `{"pa`, `th": "src/` and `main.rs"}` must join under index 0 to make
  // `{"path": "src/main.rs"}`.
  std::string body = openai_tool_chunk(0, "call_a", "read_file", "") + openai_tool_chunk(1, "call_b", "git_status", "") +
                     openai_tool_chunk(0, "", "", "{\"pa") + openai_tool_chunk(0, "", "", "th\": \"src/") +
                     openai_tool_chunk(0, "", "", "main.rs\"}") + openai_finish("tool_calls");
  // The cuts at 300 and 301 make a piece of a single byte.
  FakeLlmServer server({{200, "text/event-stream", split_at(body, {17, 300, 301}), 1, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  EXPECT_EQ(reply->tool_calls[0].id, "call_a");
  EXPECT_EQ(reply->tool_calls[0].name, "read_file");
  EXPECT_EQ(Json::parse(reply->tool_calls[0].arguments), Json({{"path", "src/main.rs"}}));
  EXPECT_EQ(reply->tool_calls[1].id, "call_b");
  EXPECT_EQ(reply->tool_calls[1].arguments, "{}");  // no argument fragments at all
  EXPECT_EQ(got.calls.size(), 2u);
}

TEST(Client, OpenAiToolCallsWithoutIndexStaySeparate) {
  auto chunk = [](std::vector<Json> calls) {
    // nlohmann turns a brace list of string-keyed pairs into an object and other lists into
    // arrays, so the extra braces around the choice make `choices` an array of one object.
    // Json(calls) turns the vector into the array of fragments.
    return sse_event(Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", Json(calls)}}}}}}}.dump());
  };
  auto whole = [](const std::string& id, const std::string& name, const std::string& args) {
    return Json{{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
  };
  // A later fragment with neither id, index nor name: it can only belong to a call already open.
  auto more = [](const std::string& args) { return Json{{"function", {{"arguments", args}}}}; };
  struct Case {
    const char* what;
    std::string body;
  };
  // Every row must give the same two calls. A new id starts a new call even under an index in use,
  // a repeated id continues its call, and a fragment that has only arguments goes to the call
  // before it. Empty arguments come out as `{}`.
  std::vector<Case> cases = {
      {"each call whole in its own chunk, no index",
       chunk({whole("c1", "read_file", R"({"path":"a.txt"})")}) + chunk({whole("c2", "git_status", "{}")})},
      {"both in one chunk, no index",
       chunk({whole("c1", "read_file", R"({"path":"a.txt"})"), whole("c2", "git_status", "{}")})},
      {"no index, arguments in later fragments",
       chunk({whole("c1", "read_file", "")}) + chunk({more(R"({"path":)")}) + chunk({more(R"("a.txt"})")}) +
           chunk({whole("c2", "git_status", "")})},
      {"index 0 reused with a new id",
       openai_tool_chunk(0, "c1", "read_file", R"({"path":"a.txt"})") + openai_tool_chunk(0, "c2", "git_status", "{}")},
      {"the same id repeated on every fragment",
       openai_tool_chunk(0, "c1", "read_file", R"({"path":)") + openai_tool_chunk(0, "c1", "", R"("a.txt"})") +
           openai_tool_chunk(1, "c2", "git_status", "")},
  };
  // Runs one turn against a server of its own, so that no reply is left over from an earlier row.
  // The closing chunk is added here and the rows hold only the fragments.
  auto turn = [](const std::string& body, const TurnRequest& request) {
    FakeLlmServer server({{200, "text/event-stream", {body + openai_finish("tool_calls")}, 0, false, {}}});
    Captured got;
    return make(ApiFormat::OpenAiCompatible, server).turn(request, got.sink());
  };
  for (const auto& c : cases) {
    auto reply = turn(c.body, simple_request());
    ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.error();
    ASSERT_EQ(reply->tool_calls.size(), 2u) << c.what;
    EXPECT_EQ(reply->tool_calls[0].id, "c1") << c.what;
    EXPECT_EQ(reply->tool_calls[0].name, "read_file") << c.what;
    EXPECT_EQ(Json::parse(reply->tool_calls[0].arguments), Json({{"path", "a.txt"}})) << c.what;
    EXPECT_EQ(reply->tool_calls[1].id, "c2") << c.what;
    EXPECT_EQ(reply->tool_calls[1].name, "git_status") << c.what;
    EXPECT_EQ(reply->tool_calls[1].arguments, "{}") << c.what;
  }
  // Without ids: the names and arguments alone must come out as two calls.
  auto bare = [](std::optional<int> index, const std::string& name, const std::string& args) {
    Json f{{"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
    // Without an index the key is left out, not set to null.
    if (index) f["index"] = *index;
    return f;
  };
  // With index 0 used twice and no ids, the second name is what shows that a new call begins:
  // `git_status` after the finished `read_file` must not be added to it as `read_filegit_status`.
  // In the last row the arguments have no index and go to the open call 0.
  std::vector<Case> without_ids = {
      {"index 0 reused, both in one chunk",
       chunk({bare(0, "read_file", R"({"path":"a.txt"})"), bare(0, "git_status", "{}")})},
      {"index 0 reused, each in its own chunk",
       chunk({bare(0, "read_file", R"({"path":"a.txt"})")}) + chunk({bare(0, "git_status", "{}")})},
      {"an indexed call, then its arguments without an index",
       chunk({bare(0, "read_file", "")}) + chunk({more(R"({"path":"a.txt"})")}) + chunk({bare(1, "git_status", "{}")})},
  };
  // The rows without ids are sent with both tools on offer, so the request itself holds the names
  // that can be expected in the reply.
  TurnRequest offering = simple_request();
  for (const char* name : {"read_file", "git_status"})
    offering.tools.push_back({name, "", nlohmann::ordered_json{{"type", "object"}}});
  for (const auto& c : without_ids) {
    auto reply = turn(c.body, offering);
    ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.error();
    ASSERT_EQ(reply->tool_calls.size(), 2u) << c.what;
    EXPECT_EQ(reply->tool_calls[0].name, "read_file") << c.what;
    EXPECT_EQ(Json::parse(reply->tool_calls[0].arguments), Json({{"path", "a.txt"}})) << c.what;
    EXPECT_EQ(reply->tool_calls[1].name, "git_status") << c.what;
    EXPECT_EQ(reply->tool_calls[1].arguments, "{}") << c.what;
  }
  // A server may send the call's whole name again with every fragment: a repeat, not more of the
  // name; while a piece that extends an offered tool's name to another's is joined.
  offering.tools.push_back({"read_file_range", "", nlohmann::ordered_json{{"type", "object"}}});
  // Like Case, with the name expected for the first call, since the rows no longer agree on it.
  struct Named {
    const char* what;
    std::string body;
    const char* first;
  };
  // `read_file` sent twice stays `read_file`, as the doubled name is no tool. `read_file` followed
  // by `_range` gives `read_file_range`, which has just been added to the offer. In the last row
  // that joined name comes again in full and must count as a repeat, while the arguments of all
  // three fragments are still joined.
  std::vector<Named> named = {
      {"the name on every fragment, the id too",
       openai_tool_chunk(0, "c1", "read_file", "") + openai_tool_chunk(0, "c1", "read_file", R"({"path":)") +
           openai_tool_chunk(0, "c1", "read_file", R"("a.txt"})") + openai_tool_chunk(1, "c2", "git_status", "{}"),
       "read_file"},
      {"the name on every fragment, the id on the first only",
       openai_tool_chunk(0, "c1", "read_file", "") + openai_tool_chunk(0, "", "read_file", R"({"path":)") +
           openai_tool_chunk(0, "", "read_file", R"("a.txt"})") + openai_tool_chunk(1, "c2", "git_status", "{}"),
       "read_file"},
      {"a name in pieces that extend an offered tool's name",
       openai_tool_chunk(0, "c1", "read_file", "") + openai_tool_chunk(0, "", "_range", R"({"path":)") +
           openai_tool_chunk(0, "", "", R"("a.txt"})") + openai_tool_chunk(1, "c2", "git_status", "{}"),
       "read_file_range"},
      {"the joined name on every later fragment",
       openai_tool_chunk(0, "c1", "read_file", "") + openai_tool_chunk(0, "c1", "_range", R"({"path":)") +
           openai_tool_chunk(0, "c1", "read_file_range", R"("a.txt"})") + openai_tool_chunk(1, "c2", "git_status", "{}"),
       "read_file_range"},
  };
  for (const auto& c : named) {
    auto reply = turn(c.body, offering);
    ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.error();
    ASSERT_EQ(reply->tool_calls.size(), 2u) << c.what;
    EXPECT_EQ(reply->tool_calls[0].id, "c1") << c.what;
    EXPECT_EQ(reply->tool_calls[0].name, c.first) << c.what;
    EXPECT_EQ(Json::parse(reply->tool_calls[0].arguments), Json({{"path", "a.txt"}})) << c.what;
    EXPECT_EQ(reply->tool_calls[1].name, "git_status") << c.what;
    EXPECT_EQ(reply->tool_calls[1].arguments, "{}") << c.what;
  }
}

// The same assembly with simple_request(), which offers no tools: here the shape of the fragments
// alone has to tell a piece of a name from a new call.
TEST(Client, OpenAiToolCallsAssembleWithoutIdOrIndexAndWithNamesInPieces) {
  auto chunk = [](std::vector<Json> calls) {
    return sse_event(Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", Json(calls)}}}}}}}.dump());
  };
  auto fn = [](const std::string& name, const std::string& args) {
    return Json{{"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
  };
  // Takes the fragment by value and adds the index to that copy, so one builder serves the rows
  // with and without an index.
  auto at = [](int index, Json frag) {
    frag["index"] = index;
    return frag;
  };
  struct Case {
    const char* what;
    std::string body;
  };
  // In the last row `read` has no arguments yet, so `_file` extends it; then `{"path":` and
  // `"a.txt"}` join into complete JSON, and the `git_status` that follows is a second call. The
  // fourth row turns on the same point: a name that comes after complete arguments starts a new
  // call. Where an index is given, as in the second row, it decides.
  std::vector<Case> cases = {
      {"two whole calls in one delta, neither index nor id",
       chunk({fn("read_file", R"({"path":"a.txt"})"), fn("git_status", "")})},
      {"names in pieces, by index",
       chunk({at(0, fn("read_", ""))}) + chunk({at(0, fn("file", R"({"path":)"))}) +
           chunk({at(0, fn("", R"("a.txt"})"))}) + chunk({at(1, fn("git", ""))}) + chunk({at(1, fn("_status", ""))})},
      {"a name in pieces without index",
       chunk({fn("read", "")}) + chunk({fn("_file", R"({"path":"a.txt"})")}) + chunk({at(1, fn("git_status", ""))})},
      {"two whole calls in deltas of their own, neither index nor id",
       chunk({fn("read_file", R"({"path":"a.txt"})")}) + chunk({fn("git_status", "")})},
      {"a name and arguments in pieces, then a whole call, neither index nor id",
       chunk({fn("read", "")}) + chunk({fn("_file", R"({"path":)")}) + chunk({fn("", R"("a.txt"})")}) +
           chunk({fn("git_status", "{}")})},
  };
  for (const auto& c : cases) {
    FakeLlmServer server({{200, "text/event-stream", {c.body + openai_finish("tool_calls")}, 0, false, {}}});
    Captured got;
    auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
    ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.error();
    ASSERT_EQ(reply->tool_calls.size(), 2u) << c.what;
    EXPECT_EQ(reply->tool_calls[0].name, "read_file") << c.what;
    EXPECT_EQ(Json::parse(reply->tool_calls[0].arguments), Json({{"path", "a.txt"}})) << c.what;
    EXPECT_EQ(reply->tool_calls[1].name, "git_status") << c.what;
    EXPECT_EQ(reply->tool_calls[1].arguments, "{}") << c.what;
    // The stream held no ids, yet the two calls need different ones, because tool results are
    // matched to their calls by id.
    EXPECT_NE(reply->tool_calls[0].id, reply->tool_calls[1].id) << c.what;
  }
}

TEST(Client, AnthropicToolUseBlocksFromFragments) {
  std::string body = anthropic_message_start();
  body += sse_event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
  body += sse_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Looking."}})");
  body += sse_event(R"({"type":"content_block_stop","index":0})");
  body += sse_event(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"read_file","input":{}}})");
  // An empty piece adds nothing. The two that follow join to `{"path": "a.txt"}`, with the cut in
  // the middle of the file name.
  body += sse_event(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":""}})");
  body += sse_event(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"a"}})");
  body += sse_event(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":".txt\"}"}})");
  body += sse_event(R"({"type":"content_block_stop","index":1})");
  // This block stops without any delta, so its arguments must come out as `{}` and not as an empty
  // string, which is no JSON.
  body += sse_event(R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_2","name":"git_status","input":{}}})");
  body += sse_event(R"({"type":"content_block_stop","index":2})");
  body += anthropic_message_stop("tool_use");
  FakeLlmServer server({{200, "text/event-stream", {body}, 0, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::AnthropicCompatible, server).turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "Looking.");
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  EXPECT_EQ(reply->tool_calls[0].id, "toolu_1");
  EXPECT_EQ(Json::parse(reply->tool_calls[0].arguments), Json({{"path", "a.txt"}}));
  EXPECT_EQ(reply->tool_calls[1].arguments, "{}");
}

// One failed reply and the exact text the caller should get for it.
struct ErrorCase {
  ApiFormat format;
  int status;
  std::string body;
  std::string expected;
};

TEST(Client, ErrorStatusesCarryTheProviderMessageWithoutTheKey) {
  // The message is taken from the JSON of either dialect and an echoed key is replaced by `***`. A
  // body that isn't JSON is shown as it is, without its line end, and an empty one leaves only the
  // status, with no colon after it.
  std::vector<ErrorCase> cases = {
      {ApiFormat::OpenAiCompatible, 401,
       R"({"error":{"message":"Incorrect API key provided: )" + kKey + R"(.","type":"invalid_request_error","code":"invalid_api_key"}})",
       "HTTP status 401: Incorrect API key provided: ***."},
      {ApiFormat::AnthropicCompatible, 401,
       R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       "HTTP status 401: invalid x-api-key"},
      {ApiFormat::OpenAiCompatible, 404, "model not found\n", "HTTP status 404: model not found"},
      {ApiFormat::OpenAiCompatible, 400, "", "HTTP status 400"},
  };
  for (const auto& c : cases) {
    FakeLlmServer server({{c.status, "application/json", {c.body}, 0, false, {}}});
    Captured got;
    auto reply = make(c.format, server).turn(simple_request(), got.sink());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.expected);
    EXPECT_EQ(reply.error().find(kKey), std::string::npos);
    EXPECT_EQ(server.requests().size(), 1u) << "a client error is not retried";
  }
}

// An error page is kept up to 64 KiB; when that cut falls inside the echoed key and the page's
// visible text starts right there, the first part of the key must not show.
TEST(Client, KeyCutAtTheEndOfAKeptErrorPageNeverShows) {
  for (std::size_t inside : {std::size_t(1), std::size_t(6), std::size_t(12), kKey.size() - 1}) {
    const std::string head = "<html><head><style>", tail = "</style></head><body><p>";
    // The filler makes everything before the key 65536 - `inside` bytes long, so a cut at 64 KiB
    // keeps exactly `inside` bytes of the key. With 6, the key starts at 65530 and `sk-tes` is
    // kept. The filler sits in a style element so that it isn't visible text and the key's first
    // part opens what is shown.
    std::string page = head + std::string(64 * 1024 - inside - head.size() - tail.size(), 's') + tail + kKey +
                       "</p></body></html>" + std::string(4096, ' ');
    // Three copies, one for each attempt make() allows.
    FakeLlmServer server({{500, "text/html", split_at(page, {1000, 40000}), 0, false, {}},
                          {500, "text/html", split_at(page, {1000, 40000}), 0, false, {}},
                          {500, "text/html", split_at(page, {1000, 40000}), 0, false, {}}});
    Captured got;
    auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
    ASSERT_FALSE(reply.ok());
    // Looks for each run of four characters within the kept part. With 6 kept these are `sk-t`,
    // `k-te` and `-tes`; with 1 kept there is none, and only the failure itself is checked.
    for (std::size_t i = 0; i + 4 <= std::min(inside, kKey.size()); ++i)
      EXPECT_EQ(reply.error().find(kKey.substr(i, 4)), std::string::npos) << inside << ": " << reply.error();
  }
}

// Error texts that used to show the key: a body that breaks off inside it (the transfer fails
// part-way), an error event whose JSON has no message and writes the key with escapes, and a body
// too long to keep whole, so no longer JSON, with the key escaped.
TEST(Client, KeyNeverShowsInABrokenOffOrEscapedErrorText) {
  auto escaped = [](const std::string& key) {
    std::string out;
    for (char c : key) {
      // A backslash, `u`, four hex digits and the terminating NUL take seven bytes. The cast to
      // unsigned char keeps a byte above 127 from being widened to a negative number, which would
      // print eight digits.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
      out += buf;
    }
    return out;
  };
  // One letter of the key written as a numbered escape, the rest as it is.
  std::string slashed = kKey.substr(0, 5) + escaped(kKey.substr(5, 1)) + kKey.substr(6);
  // Each row makes the server echo the key in a form that a plain search for the whole key would
  // miss.
  struct Case {
    const char* what;
    FakeReply reply;
  };
  std::vector<Case> cases;
  // Ends the body after 5, 20 and all but one of the key's characters, so what arrives is a part
  // of the key inside unfinished JSON.
  for (std::size_t inside : {std::size_t(5), std::size_t(20), kKey.size() - 1}) {
    FakeReply r{400, "application/json", {R"({"error":{"message":"Incorrect token provided: )" + kKey.substr(0, inside)}, 0,
                true, {}};
    cases.push_back({"a body broken off inside the key", r});
  }
  cases.push_back({"an error event with escaped JSON and no message",
                   {200, "text/event-stream", {sse_event(R"({"detail":"invalid key )" + escaped(kKey) + R"("})", "error")}, 0,
                    false, {}}});
  cases.push_back({"an error event with escaped JSON, a lone surrogate and no message",
                   {200, "text/event-stream",
                    {sse_event(R"({"detail":"invalid key )" + escaped(kKey) + R"( \ud800"})", "error")}, 0, false, {}}});
  // The 70000 characters of padding take the body over the 65536 bytes that are kept, so its
  // closing braces are lost.
  for (const std::string& key : {escaped(kKey), slashed})
    cases.push_back({"a body too long to keep, with the key escaped",
                     {400, "application/json",
                      {R"({"error":{"code":"bad_key","detail":"invalid key )" + key + R"(","pad":")" + std::string(70000, 'x') +
                       R"("}})"},
                      0, false, {}}});
  // An echo that puts breaks inside the key: a page's tag, a wrapped line, an event's data on two
  // lines, a line break written as a JSON escape.
  const std::string head = kKey.substr(0, 10), tail = kKey.substr(10);
  // A `wbr` tag shows nothing, so once tags are dropped `sk-test-01` and the rest of the key would
  // stand side by side again.
  cases.push_back({"a web page with a tag inside the key",
                   {401, "text/html", {"<html><body>Invalid key: <code>" + head + "<wbr>" + tail + "</code></body></html>"},
                    0, false, {}}});
  cases.push_back({"a web page with a line break inside the key",
                   {401, "text/html", {"<html><body><pre>Invalid key: " + head + "\n" + tail + "</pre></body></html>"}, 0,
                    false, {}}});
  cases.push_back({"a plain body wrapped inside the key", {401, "text/plain", {"Invalid key: " + head + "\r\n" + tail}, 0, false, {}}});
  // Event-stream rules join the data lines of one event with a line feed, which lands inside the
  // key.
  cases.push_back({"an error event with the key over two data lines",
                   {200, "text/event-stream", {"event: error\ndata: invalid key " + head + "\ndata: " + tail + "\n\n"}, 0, false, {}}});
  // The raw literal puts a backslash and an `n` on the wire; the line break only appears once the
  // JSON is decoded.
  cases.push_back({"a JSON body with an escaped line break inside the key",
                   {400, "application/json", {R"({"detail":"invalid key )" + head + R"(\n)" + tail + R"("})"}, 0, false, {}}});
  for (auto& c : cases) {
    // The reply is queued three times, so a row that is retried meets the same text on each
    // attempt.
    FakeLlmServer server({c.reply, c.reply, c.reply});
    Captured got;
    auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
    ASSERT_FALSE(reply.ok()) << c.what;
    // Searching for the 21 runs of four characters, not the whole key, also finds a half left over
    // on one side of a break.
    for (std::size_t i = 0; i + 4 <= kKey.size(); ++i)
      ASSERT_EQ(reply.error().find(kKey.substr(i, 4)), std::string::npos) << c.what << ": " << reply.error();
  }
}

// An overloaded provider may say so inside a 200 stream: that is retried like a 529 while
// nothing was passed on (this used to fail at once); any other error event is final.
TEST(Client, MidStreamProviderError) {
  // message_start comes before the error in both streams. It carries no text or call, so nothing
  // has been passed on yet and a retry is still open.
  const std::string overloaded =
      anthropic_message_start() +
      sse_event(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "error");
  const std::string other =
      anthropic_message_start() +
      sse_event(R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})", "error");
  {
    FakeLlmServer server({{200, "text/event-stream", {overloaded}, 0, false, {}},
                          {200, "text/event-stream", {anthropic_text_stream({"ok"})}, 0, false, {}}});
    Captured got;
    auto reply = make(ApiFormat::AnthropicCompatible, server).turn(simple_request(), got.sink());
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->text, "ok");
    EXPECT_EQ(server.requests().size(), 2u);
  }
  {
    // Only the error's type differs from the block above. One request shows that the retry is kept
    // for the overload and not granted to just any error event.
    FakeLlmServer server({{200, "text/event-stream", {other}, 0, false, {}}});
    Captured got;
    auto reply = make(ApiFormat::AnthropicCompatible, server).turn(simple_request(), got.sink());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "provider error: bad");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// Makes a reply whose body is a single piece, for the tests that need response headers.
FakeReply with_headers(int status, std::string type, std::string body,
                       std::vector<std::pair<std::string, std::string>> headers) {
  FakeReply r{status, std::move(type), {std::move(body)}, 0, false, {}};
  r.headers = std::move(headers);
  return r;
}

// A gzip body built by hand (stored, uncompressed blocks), as a gateway sends it unasked.
std::string gzip_stored(const std::string& data) {
  // CRC-32 as gzip uses it: the register starts with all bits set and is inverted at the end.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  // The length is given because the header holds NUL bytes, at the first of which a string built
  // from the bare literal would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t at = 0;
  // A stored block has a 16-bit length, hence the limit of 65535: 70000 bytes become blocks of
  // 65535 and 4465, the second marked as last. The loop tests at its end, so empty data still gets
  // the one final block the format needs.
  do {
    std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
    bool last = at + n == data.size();
    out.push_back(last ? 1 : 0);
    // The length goes out low byte first, followed by its complement as a check: 300 is written as
    // 2C 01 D3 FE.
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  // The trailer holds the checksum and then the size of the plain data, each as four bytes, low
  // byte first.
  for (uint32_t v : {crc, static_cast<uint32_t>(data.size())})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// Streams read as the event-stream rules say, and the replies real providers and gateways send.
TEST(Client, StreamsReadAsTheRulesSay) {
  const std::string ok_stream = openai_text_stream({"ok"});
  const std::string call = openai_tool_chunk(0, "call_1", "list_files", "{}") + openai_finish("tool_calls");
  // Takes a JSON string already written out, with its quotes, and pastes it in unchanged. That way
  // broken bytes and half surrogate pairs reach the wire; dump() would throw on the broken bytes.
  auto content = [](const std::string& text_json) {
    return sse_event(R"({"choices":[{"index":0,"delta":{"content":)" + text_json + "}}]}");
  };
  // A row holds the replies served in order and the one outcome expected. `requests` is the exact
  // number the server should see, so it tells a retry from a final failure even where the texts
  // agree.
  struct Case {
    const char* what;
    std::vector<FakeReply> replies;
    std::string text;   // the reply's text when it succeeds
    std::string error;  // or its error
    std::size_t requests;
  };
  std::vector<Case> cases = {
      {"closed cleanly in the middle of an event, nothing passed on: retried",
       {{200, "text/event-stream", {call.substr(0, call.find("\n\n") - 5)}, 0, false, {}},
        {200, "text/event-stream", {ok_stream}, 0, false, {}}},
       "ok", "", 2},
      {"closed cleanly in the middle of an event, every attempt",
       {{200, "text/event-stream", {content("\"par\"") + "data: {\"choi"}, 0, false, {}}},
       "", "the provider's stream ended before the reply was complete", 1},
      {"an empty data event is skipped",
       {{200, "text/event-stream", {"data:\n\n" + ok_stream}, 0, false, {}}}, "ok", "", 1},
      {"a lone surrogate escape becomes U+FFFD",
       {{200, "text/event-stream", {content(R"("a\ud83d b \udc00\ud83d\ude00")") + openai_finish("stop")}, 0, false, {}}},
       "a\xEF\xBF\xBD b \xEF\xBF\xBD\xF0\x9F\x98\x80", "", 1},
      {"an error event in plain text shows that text",
       {{200, "text/event-stream", {content("\"par\"") + sse_event("upstream timed out", "error")}, 0, false, {}}},
       "", "provider error: upstream timed out", 1},
      {"an overloaded error event after text was passed on: not retried",
       {{200, "text/event-stream", {content("\"par\"") + sse_event("Overloaded", "error")}, 0, false, {}},
        {200, "text/event-stream", {ok_stream}, 0, false, {}}},
       "", "provider error: Overloaded", 1},
      {"a character cut between two events, as bytes",
       {{200, "text/event-stream",
         {content("\"caf\xC3\"") + content("\"\xA9 \xF0\x9F\"") + content("\"\x98\x80!\"") + openai_finish("stop")}, 0,
         false, {}}},
       "caf\xC3\xA9 \xF0\x9F\x98\x80!", "", 1},
      {"a character cut between two events, as the halves of a surrogate pair",
       {{200, "text/event-stream", {content(R"("a\ud83d")") + content(R"("\ude00b")") + openai_finish("stop")}, 0, false, {}}},
       "a\xF0\x9F\x98\x80" "b", "", 1},
      {"a cut character whose rest never comes, then more text: one U+FFFD each",
       {{200, "text/event-stream",
         {content("\"x\xF0\x9F\"") + content("\"y\"") + content(R"("z\ud83d")") + openai_finish("stop")}, 0, false, {}}},
       "x\xEF\xBF\xBDy" "z\xEF\xBF\xBD", "", 1},
      {"an overloaded error event in plain text, nothing passed on: retried",
       {{200, "text/event-stream", {sse_event("Overloaded", "error")}, 0, false, {}},
        {200, "text/event-stream", {ok_stream}, 0, false, {}}},
       "ok", "", 2},
      {"an overloaded error written with a lone surrogate, nothing passed on: retried",
       {{200, "text/event-stream", {sse_event(R"({"error":{"type":"overloaded_error","message":"Overloaded \ud800"}})")},
         0, false, {}},
        {200, "text/event-stream", {ok_stream}, 0, false, {}}},
       "ok", "", 2},
      {"an error event whose JSON holds a lone surrogate shows its message",
       {{200, "text/event-stream", {sse_event(R"({"message":"bad \udc00 gateway"})", "error")}, 0, false, {}}},
       "", "provider error: bad \xEF\xBF\xBD gateway", 1},
      {"a redirect is named",
       {with_headers(307, "text/html", "<a>moved</a>", {{"Location", "https://api.example.com/v2/chat/completions"}})},
       "",
       "the provider's address redirects to https://api.example.com/v2/chat/completions (HTTP status 307); check the "
       "Base URL in Settings",
       1},
      {"a gzip body sent unasked is decoded",
       {with_headers(200, "text/event-stream", gzip_stored(ok_stream), {{"Content-Encoding", "gzip"}})}, "ok", "", 1},
      {"junk after the end marker is ignored",
       {{200, "text/event-stream", {ok_stream + "data: }junk\n\n"}, 0, false, {}}}, "ok", "", 1},
      {"an error event after the end marker is ignored",
       {{200, "text/event-stream", {ok_stream + sse_event("upstream reset", "error")}, 0, false, {}}}, "ok", "", 1},
      {"the end marker again after the end",
       {{200, "text/event-stream", {ok_stream + sse_event("[DONE]")}, 0, false, {}}}, "ok", "", 1},
  };
  // The messages dialect closes with message_stop; some servers add the other dialect's marker.
  const std::string messages_ok = anthropic_text_stream({"Full ", "answer"});
  std::vector<Case> messages_cases = {
      {"the other dialect's end marker after message_stop",
       {{200, "text/event-stream", {messages_ok + sse_event("[DONE]")}, 0, false, {}}}, "Full answer", "", 1},
      {"junk after message_stop",
       {{200, "text/event-stream", {messages_ok + "data: }\n\n"}, 0, false, {}}}, "Full answer", "", 1},
  };
  // Once message_stop has been read the reply is complete, so what follows must neither fail it
  // nor change its text.
  for (auto& c : messages_cases) {
    FakeLlmServer server(c.replies);
    Captured got;
    auto reply = make(ApiFormat::AnthropicCompatible, server).turn(simple_request(), got.sink());
    ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.error();
    EXPECT_EQ(reply->text, c.text) << c.what;
  }
  for (auto& c : cases) {
    FakeLlmServer server(c.replies);
    Captured got;
    auto client = make(ApiFormat::OpenAiCompatible, server);
    // As many attempts as there are replies. A row with two replies that expects one request
    // therefore shows that a permitted retry wasn't taken.
    client.set_retry_policy({static_cast<int>(c.replies.size()), std::chrono::milliseconds(5)});
    auto reply = client.turn(simple_request(), got.sink());
    // An empty `error` marks a row that should succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.error();
      EXPECT_EQ(reply->text, c.text) << c.what;
    } else {
      ASSERT_FALSE(reply.ok()) << c.what;
      EXPECT_EQ(reply.error(), c.error) << c.what;
    }
    EXPECT_EQ(server.requests().size(), c.requests) << c.what;
  }
  // The request asks for no compression.
  FakeLlmServer server({{200, "text/event-stream", {ok_stream}, 0, false, {}}});
  Captured got;
  ASSERT_TRUE(make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink()).ok());
  // The gzip row above shows that a compressed body is decoded all the same when a gateway sends
  // one.
  EXPECT_EQ(server.requests()[0].header("accept-encoding"), "identity");
}

// A tool call whose arguments (and name) have a character cut between two fragments, sent as
// raw bytes: the fragments are joined before the text is judged.
TEST(Client, CharacterCutBetweenToolCallFragmentsIsJoined) {
  auto frag = [](const std::string& id, const std::string& name, const std::string& args) {
    // Written by hand, since the halves of a character aren't valid UTF-8 and dump() would throw
    // on them. Id and name are left out when empty, as in a real later fragment.
    std::string call = R"({"index":0)" + (id.empty() ? "" : R"(,"id":")" + id + "\"") + R"(,"function":{)" +
                       (name.empty() ? "" : R"("name":")" + name + "\",") + R"("arguments":")" + args + "\"}}";
    return sse_event(R"({"choices":[{"index":0,"delta":{"tool_calls":[)" + call + "]}}]}");
  };
  // The name joins from `read_` with C3 and a lone A9. The arguments join from `caf` with C3, then
  // A9 with the first half of a surrogate pair, then the second half, to give `café` and an emoji.
  // Repairing each fragment by itself would leave U+FFFD at all three cuts.
  std::string body = frag("call_1", "read_\xC3", R"({\"path\":\"caf)" "\xC3") + frag("", "\xA9", "\xA9" R"( \ud83d)") +
                     frag("", "", R"(\ude00\"})") + openai_finish("tool_calls");
  FakeLlmServer server({{200, "text/event-stream", {body}, 0, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The sink gets the call once, when it is whole, and not once per fragment.
  ASSERT_EQ(got.calls.size(), 1u);
  EXPECT_EQ(got.calls[0].name, "read_\xC3\xA9");
  EXPECT_EQ(nlohmann::json::parse(got.calls[0].arguments)["path"], "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

// The messages dialect: halves of a character in two text deltas are joined; a half left at the
// end of its block shows as U+FFFD there, not glued to the next block's text.
TEST(Client, AnthropicCharacterCutBetweenDeltas) {
  auto delta = [](const std::string& text_json) {
    return sse_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + text_json + "}}",
                     "content_block_delta");
  };
  auto block = [](const char* kind) {
    // Comparing with a std::string compares the characters; two pointers to literals need not be
    // equal. Only the start event carries a content_block.
    return sse_event(std::string(R"({"type":"content_block_)") + kind + R"(","index":0)" +
                         (kind == std::string("start") ? R"(,"content_block":{"type":"text","text":""})" : "") + "}",
                     std::string("content_block_") + kind);
  };
  std::string body = anthropic_message_start() + block("start") + delta(R"("a\ud83d")") + delta(R"("\ude00 \ud83d")") +
                     block("stop") + block("start") + delta(R"("\ude00")") + block("stop") +
                     anthropic_message_stop("end_turn");
  FakeLlmServer server({{200, "text/event-stream", {body}, 0, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::AnthropicCompatible, server).turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "a\xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD");
}

// A small Retry-After is waited for in full; a huge one (seconds or a date) is cut to the
// policy's longest wait instead of holding the request for an hour.
TEST(Client, RetryAfterIsHonouredUpToABound) {
  // The default is pinned here because the rows below set a limit of their own.
  EXPECT_EQ(llm::RetryPolicy{}.longest_wait, std::chrono::seconds(30));
  // `longest_wait` is the policy's cap; the time measured has to fall between `at_least` and
  // `below`.
  struct Case {
    int status;
    std::string retry_after;
    std::chrono::milliseconds longest_wait, at_least, below;
  };
  using ms = std::chrono::milliseconds;
  // One second lies under the 30 s cap and is waited for in full, with 50 ms allowed for timing.
  // The others are cut to 400 ms. 9223372036854775807 is the largest signed 64-bit number, so
  // turning it from seconds into milliseconds before applying the cap would overflow.
  const std::vector<Case> cases = {
      {429, "1", ms(30000), ms(950), ms(10000)},
      {503, "1", ms(30000), ms(950), ms(10000)},
      {429, "3600", ms(400), ms(380), ms(3000)},
      {503, "9223372036854775807", ms(400), ms(380), ms(3000)},
      {429, "Wed, 21 Oct 2099 07:28:00 GMT", ms(400), ms(380), ms(3000)},
  };
  for (const auto& c : cases) {
    FakeLlmServer server({with_headers(c.status, "application/json", R"({"error":{"message":"slow down"}})",
                                       {{"Retry-After", c.retry_after}}),
                          {200, "text/event-stream", {openai_text_stream({"ok"})}, 0, false, {}}});
    Captured got;
    auto client = make(ApiFormat::OpenAiCompatible, server);
    // The policy's own delay of 5 ms is far below each `at_least`, so a passing row shows that the
    // wait came from the header.
    client.set_retry_policy({3, std::chrono::milliseconds(5), c.longest_wait});
    // A steady clock, so that a change of the system time can't disturb the measurement.
    auto started = std::chrono::steady_clock::now();
    auto reply = client.turn(simple_request(), got.sink());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(reply.ok()) << c.retry_after << ": " << reply.error();
    EXPECT_GE(took, c.at_least) << c.status << " " << c.retry_after;
    EXPECT_LT(took, c.below) << c.status << " " << c.retry_after;
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

TEST(Client, CutAfterTextWasPassedOnIsNotRetried) {
  std::string body = openai_text_stream({"partial ", "answer"});
  // Cuts within the JSON of the second event: the first piece is whole and passed on, the second
  // can't be decoded.
  std::string cut_body = body.substr(0, body.find("answer"));
  FakeLlmServer server({{200, "text/event-stream", {cut_body}, 0, true, {}},
                        {200, "text/event-stream", {body}, 0, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
  ASSERT_FALSE(reply.ok());
  // A dropped connection is reported as a transport failure, unlike a stream that closes cleanly
  // but too early.
  EXPECT_NE(reply.error().find("request to the provider failed"), std::string::npos) << reply.error();
  EXPECT_EQ(got.texts, std::vector<std::string>{"partial "});
  // The second reply stays unused. A retry would start the answer again and the reader would see
  // `partial ` twice.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Client, CutBeforeAnythingWasPassedOnIsRetried) {
  // The first attempt breaks inside a tool call's fragments (nothing handed over yet), the
  // second is refused with 503, the third completes.
  std::string full = openai_tool_chunk(0, "call_1", "list_files", "{}") + openai_finish("tool_calls");
  // Two failures of different kinds share one count of attempts: the broken stream and the 503 use
  // up two, and the third is the last that make() allows.
  FakeLlmServer server({{200, "text/event-stream", {full.substr(0, 40)}, 0, true, {}},
                        {503, "application/json", {R"({"error":{"message":"busy"}})"}, 0, false, {}},
                        {200, "text/event-stream", {full}, 0, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The broken attempt must leave nothing behind, or the call would be handed over twice.
  EXPECT_EQ(got.calls.size(), 1u);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(Client, StreamEndingWithoutItsCloseIsABrokenStream) {
  // A line that starts with a colon is a comment in an event stream, so this reply closes cleanly
  // without a single event.
  FakeLlmServer server({{200, "text/event-stream", {": nothing yet\n\n"}, 0, false, {}},
                        {200, "text/event-stream", {openai_text_stream({"ok"})}, 0, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "ok");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(Client, ReplyThatIgnoredStreaming) {
  struct Case {
    ApiFormat format;
    std::string body;
  };
  // The two dialects write a call without arguments differently, as an empty string and as an
  // empty object. Both must come out as `{}`.
  std::vector<Case> cases = {
      {ApiFormat::OpenAiCompatible,
       R"({"choices":[{"index":0,"message":{"role":"assistant","content":"whole reply","tool_calls":[{"id":"c1","type":"function","function":{"name":"git_log","arguments":""}}]},"finish_reason":"tool_calls"}]})"},
      {ApiFormat::AnthropicCompatible,
       R"({"id":"m","type":"message","content":[{"type":"text","text":"whole reply"},{"type":"tool_use","id":"c1","name":"git_log","input":{}}],"stop_reason":"tool_use"})"},
  };
  for (const auto& c : cases) {
    // Sent without a content type, in two pieces: recognised by its first byte.
    FakeLlmServer server({{200, "", split_at(c.body, {10}), 1, false, {}}});
    Captured got;
    auto reply = make(c.format, server).turn(simple_request(), got.sink());
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The text still goes through the sink, as one piece, so a caller that only listens there
    // misses nothing.
    EXPECT_EQ(got.texts, std::vector<std::string>{"whole reply"});
    ASSERT_EQ(got.calls.size(), 1u);
    EXPECT_EQ(got.calls[0].id, "c1");
    EXPECT_EQ(got.calls[0].arguments, "{}");
  }
}

TEST(Client, StrayBytesInAStreamedPieceAreReplaced) {
  // The literal is split after FF because a hex escape takes every hex digit that follows, and `b`
  // is one.
  std::string body = sse_event("{\"choices\":[{\"delta\":{\"content\":\"a\xFF" "b\"}}]}") + openai_finish("stop");
  FakeLlmServer server({{200, "text/event-stream", {body}, 0, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "a\xEF\xBF\xBD" "b");
}

TEST(Client, UnreachableServerFailsWithTheTransportMessage) {
  // A server is started only to learn a free port and is gone when the block ends, so the
  // connection below finds nobody listening.
  int port;
  {
    FakeLlmServer gone;
    port = gone.port();
  }
  auto c = Client::create(ApiFormat::OpenAiCompatible, kKey, "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(c.ok());
  // Two attempts with 1 ms between them, as this failure needs no more time than that.
  c->set_retry_policy({2, std::chrono::milliseconds(1)});
  Captured got;
  auto reply = c->turn(simple_request(), got.sink());
  ASSERT_FALSE(reply.ok());
  // Only the prefix is compared, since the rest is the transport's own wording.
  EXPECT_TRUE(reply.error().starts_with("request to the provider failed: ")) << reply.error();
}

TEST(Client, ReplyShapesThatAreNoApiReplyGetClearTexts) {
  // The title and the heading hold the same words, yet the expected text has them once and nothing
  // of the style rule: only what the page would show in its body counts.
  const std::string nginx_welcome =
      "<!DOCTYPE html>\n<html>\n<head>\n<title>Welcome to nginx!</title>\n<style>html { color-scheme: light dark; }</style>\n"
      "</head>\n<body>\n<h1>Welcome to nginx!</h1>\n<p>If you see this page, the nginx web server is working.</p>\n"
      "</body>\n</html>\n";
  const std::string not_found =
      "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n<center><h1>404 Not Found</h1></center>\r\n"
      "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
  // Starts with a space because the endpoint's address is put in front of it.
  const std::string web_page_end = " but got a web page (HTTP status 200: Welcome to nginx! If you see this page, the nginx web "
                                   "server is working.); check the Base URL in Settings";
  // `expected` is left empty for the web pages, as their message names the server's address, which
  // isn't known until the server runs.
  struct Case {
    const char* what;
    std::vector<FakeReply> replies;
    std::string expected;  // empty: "{endpoint}" + web_page_end
    std::size_t requests;
  };
  // Empty replies are asked for again until the attempts run out, and in the second row each
  // attempt is empty in another way. A web page fails at once, since it points to a wrong address.
  // In the row without a content type the first cut falls inside `<!DOCTYPE`, so the page has to
  // be recognised from its content across pieces.
  std::vector<Case> cases = {
      {"empty 200 stream, every attempt", {{200, "text/event-stream", {}, 0, false, {}},
                                            {200, "text/event-stream", {}, 0, false, {}},
                                            {200, "text/event-stream", {}, 0, false, {}}},
       "the provider sent an empty reply (HTTP status 200)", 3},
      {"200 with only white space and comments", {{200, "text/event-stream", {"\n\n: keep-alive\n\n"}, 0, false, {}},
                                                  {200, "application/json", {"  \n"}, 0, false, {}},
                                                  {200, "", {}, 0, false, {}}},
       "the provider sent an empty reply (HTTP status 200)", 3},
      {"200 web page", {{200, "text/html; charset=utf-8", {nginx_welcome}, 0, false, {}}}, "", 1},
      {"200 web page without a type", {{200, "", split_at(nginx_welcome, {3, 40}), 1, false, {}}}, "", 1},
      {"404 page", {{404, "text/html", {not_found}, 0, false, {}}}, "HTTP status 404: 404 Not Found nginx", 1},
  };
  for (auto& c : cases) {
    FakeLlmServer server(c.replies);
    Captured got;
    auto reply = make(ApiFormat::OpenAiCompatible, server).turn(simple_request(), got.sink());
    ASSERT_FALSE(reply.ok()) << c.what;
    // The path is the one the client adds itself, so the message shows the address that was really
    // asked.
    std::string expected = c.expected.empty()
                               ? "expected an API reply from " + server.base_url() + "/v1/chat/completions" + web_page_end
                               : c.expected;
    EXPECT_EQ(reply.error(), expected) << c.what;
    EXPECT_EQ(server.requests().size(), c.requests) << c.what;
  }

  // An empty reply is retried like a broken one: the next attempt may answer.
  FakeLlmServer recovers({{200, "text/event-stream", {}, 0, false, {}},
                          {200, "text/event-stream", {openai_text_stream({"fine"})}, 0, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::OpenAiCompatible, recovers).turn(simple_request(), got.sink());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "fine");
}

TEST(Client, StalledProviderEndsWithTheIdleTextAndIsNotRetried) {
  for (bool after_text : {false, true}) {
    FakeReply stalled{200, "text/event-stream", {}, 0, false, {}};
    // The second round sends one whole event first, so the stall comes after text has reached the
    // sink.
    if (after_text) stalled.pieces = {sse_event(R"({"choices":[{"index":0,"delta":{"content":"Hel"}}]})")};
    // Holds the connection open for 20 s, far beyond the idle limit of 250 ms set below, so it's
    // the client that ends the request.
    stalled.hold_ms = 20000;
    FakeLlmServer server({stalled, {200, "text/event-stream", {openai_text_stream({"late"})}, 0, false, {}}});
    Client client = make(ApiFormat::OpenAiCompatible, server);
    // In order: the limits for connecting, for silence and for the size of the reply.
    client.set_limits({std::chrono::seconds(5), std::chrono::milliseconds(250), 1 << 20});
    Captured got;
    auto reply = client.turn(simple_request(), got.sink());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "the provider sent nothing for 250 ms: the request was stopped");
    EXPECT_EQ(server.requests().size(), 1u) << "a stall is not repeated";
    // Text that came before the stall stays with the caller, although the turn fails.
    EXPECT_EQ(got.texts.size(), after_text ? 1u : 0u);
  }
  EXPECT_EQ(llm::default_limits().idle, std::chrono::seconds(120));
  EXPECT_EQ(llm::default_limits().connect, std::chrono::seconds(30));
}

TEST(Client, StreamedReplyIsCapped) {
  // A provider that streams without end: the reply stops at the cap instead of filling memory.
  std::vector<std::string> pieces(200, sse_event(Json{{"choices", {{{"index", 0}, {"delta", {{"content", std::string(1000, 'x')}}}}}}}.dump()));
  // 200 events of 1000 characters make 200000 characters, four times the cap, so the reply must
  // stop long before this closing chunk.
  pieces.push_back(openai_finish("stop"));
  FakeLlmServer server({{200, "text/event-stream", pieces, 0, false, {}}});
  Client client = make(ApiFormat::OpenAiCompatible, server);
  client.set_limits({std::chrono::seconds(5), std::chrono::seconds(5), 50000});
  Captured got;
  auto reply = client.turn(simple_request(), got.sink());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "could not read the provider's reply: it is larger than 50000 bytes");
  // Pieces passed on before the cap was met are kept, and their sum must not exceed it.
  std::size_t passed = 0;
  for (const auto& t : got.texts) passed += t.size();
  EXPECT_LE(passed, 50000u);
}

TEST(Client, KeyPastedWithBlanksIsSentAndRedactedTrimmed) {
  // Blanks on both sides, with a tab among them. The tab alone would be refused if the key were
  // checked for control characters before trimming.
  const std::string pasted = "  " + kKey + " \t ";
  FakeLlmServer server({{401, "application/json",
                         {R"({"error":{"message":"Incorrect API key provided: )" + kKey + R"(."}})"}, 0, false, {}}});
  Captured got;
  auto reply = make(ApiFormat::OpenAiCompatible, server, pasted).turn(simple_request(), got.sink());
  ASSERT_FALSE(reply.ok());
  // The provider echoes the key it received, which is the trimmed one. Searching its text for the
  // key as pasted would find nothing to replace.
  EXPECT_EQ(reply.error(), "HTTP status 401: Incorrect API key provided: ***.");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer " + kKey);
}

TEST(Client, ProxyFromTheEnvironmentIsUsed) {
  // The fake server stands in for the proxy: curl sends it the absolute URL.
  FakeLlmServer proxy({{200, "text/event-stream", {openai_text_stream({"via proxy"})}, 0, false, {}}});
  // Set for the whole process, so it has to be undone before another test makes a request.
  setenv("http_proxy", proxy.base_url().c_str(), 1);
  // Names under `.invalid` are reserved and never resolve, so a reply can only have come through
  // the proxy.
  auto c = Client::create(ApiFormat::OpenAiCompatible, "", "http://provider.invalid/v1");
  Captured got;
  auto reply = c->turn(simple_request(), got.sink());
  // Comes before the assertion, because a failed ASSERT leaves the test at once and the proxy
  // would stay set for the tests after it.
  unsetenv("http_proxy");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "via proxy");
  EXPECT_EQ(proxy.requests().at(0).path, "http://provider.invalid/v1/chat/completions");
}

}  // namespace
