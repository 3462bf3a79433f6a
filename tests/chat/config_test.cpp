// Reading and checking the provider settings, and the progress messages' JSON form.
#include <gtest/gtest.h>

#include "llm/config.h"

namespace {

using llmcfg::LlmConfig;
using llmcfg::StreamEvent;
using Json = nlohmann::json;

// Holds just the three required fields. The optional ones are left out so that each test can see
// their defaults or add its own.
Json base_config() {
  return Json::parse(R"({"apiFormat":"openaiCompatible","baseUrl":"https://api.example.com/v1","model":"m"})");
}

TEST(LlmConfigReader, DefaultsAndForms) {
  auto c = llmcfg::read_llm_config(base_config());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_FALSE(c->api_key.has_value());
  EXPECT_EQ(c->guards.max_turns, 20u);
  EXPECT_EQ(c->guards.max_tool_output, 50000u);
  EXPECT_TRUE(c->enabled_tools.read_file && c->enabled_tools.git_tools);

  Json j = base_config();
  // The format may also be written as an object whose single key is the variant, with null as its
  // content. Any other content is refused, as the case with 1 in the Refusals test shows.
  j["apiFormat"] = {{"anthropicCompatible", nullptr}};
  // Null is accepted for the key, unlike for enabledTools and guards, where it is a type error.
  j["apiKey"] = nullptr;
  j["enabledTools"] = {{"readFile", true}, {"readFileRange", false}, {"listFiles", true}};
  j["unknown"] = 1;
  c = llmcfg::read_llm_config(j);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->api_format, llm::ApiFormat::AnthropicCompatible);
  EXPECT_FALSE(c->enabled_tools.read_file_range);
  EXPECT_TRUE(c->enabled_tools.git_tools);  // absent: on

  // A record given as an array of its values in declaration order.
  c = llmcfg::read_llm_config(Json::parse(R"(["openaiCompatible","http://h","k","m",[true,true,false,false],[5,1000]])"));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(*c->api_key, "k");
  // Values map by position: the third of the four tool flags is listFiles, hence false, and in
  // [5,1000] the turns come before the output limit.
  EXPECT_FALSE(c->enabled_tools.list_files);
  EXPECT_EQ(c->guards.max_turns, 5u);
}

TEST(LlmConfigReader, Refusals) {
  struct Case {
    std::string patch;  // merged into the base config (null values remove keys)
    std::string expected;
  };
  // With all three required fields removed, the error names apiFormat, the first of them. In the
  // guards, 1.5 is a wrong type, while -1 and 4294967296, one more than a u32 can hold, are wrong
  // values.
  std::vector<Case> cases = {
      {R"({"apiFormat":"openai"})", "unknown variant `openai`, expected `openaiCompatible` or `anthropicCompatible`"},
      {R"({"apiFormat":{"openaiCompatible":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"apiFormat":7})", "invalid type: integer `7`, expected string or map"},
      {R"({"model":null})", "missing field `model`"},
      {R"({"apiFormat":null,"baseUrl":null,"model":null})", "missing field `apiFormat`"},
      {R"({"baseUrl":5})", "invalid type: integer `5`, expected a string"},
      {R"({"apiKey":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"enabledTools":{}})", "missing field `readFile`"},
      {R"({"enabledTools":{"readFile":true,"readFileRange":true,"listFiles":true,"gitTools":"yes"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"guards":{"maxTurns":1.5,"maxToolOutput":1000}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"guards":{"maxTurns":-1,"maxToolOutput":1000}})", "invalid value: integer `-1`, expected u32"},
      {R"({"guards":{"maxTurns":4294967296,"maxToolOutput":1000}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"guards":{"maxTurns":3}})", "missing field `maxToolOutput`"},
  };
  for (const auto& c : cases) {
    Json j = base_config();
    // Nested objects are merged too, but the base has neither guards nor enabledTools, so those
    // records are exactly what the patch gives.
    j.merge_patch(Json::parse(c.patch));
    auto r = llmcfg::read_llm_config(j);
    ASSERT_FALSE(r.ok()) << c.patch;
    EXPECT_EQ(r.error(), c.expected) << c.patch;
  }
  // Null is a type error for the two optional records, not their default (merge_patch would
  // remove the key, so set it directly).
  for (const char* key : {"enabledTools", "guards"}) {
    Json j = base_config();
    j[key] = nullptr;
    auto r = llmcfg::read_llm_config(j);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("invalid type: null, expected struct ") +
                             (std::string(key) == "guards" ? "AgentGuards" : "EnabledTools"));
  }
  Json j = base_config();
  // Leaving gitTools out turns it on, but an explicit null is refused, so the two must not be
  // treated alike.
  j["enabledTools"] = {{"readFile", true}, {"readFileRange", true}, {"listFiles", true}, {"gitTools", nullptr}};
  EXPECT_EQ(llmcfg::read_llm_config(j).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(llmcfg::read_llm_config(Json("x")).error(), "invalid type: string \"x\", expected struct LlmConfig");
}

TEST(ValidateConfig, RulesInOrder) {
  struct Case {
    std::string model, url;
    uint32_t turns;
    uint64_t output;
    std::string expected;  // empty: valid
  };
  std::vector<Case> cases = {
      {" \t", "  ", 20, 50000, "model is required"},
      {"m", "\xE2\x80\x83", 20, 50000, "base URL is required"},  // an em space is white space too
      {"\xC2\xA0", "http://x", 20, 50000, "model is required"},
      {"m", " https://x", 20, 50000, "base URL must start with http:// or https://"},
      {"m", "HTTPS://x", 20, 50000, "base URL must start with http:// or https://"},
      {"m", "http://", 20, 50000, ""},
      {"m", "https://x", 0, 50000, "max_turns must be at least 1"},
      {"m", "https://x", 101, 50000, "max_turns must not exceed 100"},
      {"m", "https://x", 1, 999, "max_tool_output must be at least 1000"},
      {"m", "https://x", 100, 500001, "max_tool_output must not exceed 500000"},
      {"m", "https://x", 1, 1000, ""},
      {"m", "https://x", 100, 500000, ""},
  };
  for (const auto& c : cases) {
    LlmConfig config;
    config.model = c.model;
    config.base_url = c.url;
    config.guards = {c.turns, c.output};
    auto r = llmcfg::validate_config(config);
    // A valid result is turned into an empty string so that it can share the column with the error
    // texts; error() is read only when there is one.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.expected) << c.model << "|" << c.url;
  }
}

TEST(StreamEventJson, CompactWithTypeFirst) {
  EXPECT_EQ(llmcfg::to_json(StreamEvent::done()), R"({"type":"done"})");
  EXPECT_EQ(llmcfg::to_json(StreamEvent::text_delta("h\xC3\xA9")), "{\"type\":\"textDelta\",\"text\":\"h\xC3\xA9\"}");
  EXPECT_EQ(llmcfg::to_json(StreamEvent::tool_call_start("c1", "read_file")),
            R"({"type":"toolCallStart","id":"c1","name":"read_file"})");
  // An empty preview is still written out, so the page finds the key in every end event.
  EXPECT_EQ(llmcfg::to_json(StreamEvent::tool_call_end("c1", true, "")),
            R"({"type":"toolCallEnd","id":"c1","success":true,"preview":""})");
  EXPECT_EQ(llmcfg::to_json(StreamEvent::error("boom")), R"({"type":"error","message":"boom"})");
}

}  // namespace
