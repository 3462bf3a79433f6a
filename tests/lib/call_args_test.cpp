// The SIMD parse of call arguments must give exactly what the regular parser gives.
#include <gtest/gtest.h>

#include <string>

#include "json/call_args.h"

namespace {

using Json = nlohmann::json;

// Same structure, same values and the same number kinds (operator== compares 5u and 5 equal).
void expect_same(const Json& a, const Json& b, const std::string& where) {
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_object()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (auto it = a.begin(); it != a.end(); ++it) {
      ASSERT_TRUE(b.contains(it.key())) << where << "." << it.key();
      expect_same(*it, b[it.key()], where + "." + it.key());
    }
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) expect_same(a[i], b[i], where + "[" + std::to_string(i) + "]");
  } else if (a.is_number_float()) {
    EXPECT_EQ(a.get<double>(), b.get<double>()) << where;
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

TEST(ParseJsonFast, AgreesWithTheRegularParserOrStepsAside) {
  const char* inputs[] = {
      R"({"root": "/tmp/w", "path": "a.txt", "content": "x\ny\t\"q\"", "createNew": true})",
      R"({"n": [0, 5, -5, 18446744073709551615, 9223372036854775807, 9223372036854775808, -9223372036854775808]})",
      R"({"f": [1.5, 80.0, 1e3, -2.5e-3, 0.0, 1E2]})",
      R"({"zero": -0, "negzero": -0.0})",
      R"({"big": 100000000000000000000, "huge": 1e400})",
      R"({"a": 1, "a": 2, "b": {"c": [null, false, true, {}, []]}})",
      R"({"emoji": "\ud83d\ude00 \u00e9 \u2026 é"})",
      R"({"lone": "\ud800"})",
      R"({"lone": "\udc00"})",
      R"({"bad": "\x"})",
      "{\"raw\": \"\xff\xfe\"}",
      "{\"overlong\": \"\xc0\xaf\"}",
      R"({"trailing": 1,})",
      R"([1, 2, 3])",
      R"("text")",
      R"({} {})",
      "",
      R"({"deep": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
  };
  for (const char* input : inputs) {
    Json regular = Json::parse(input, nullptr, false);
    auto fast = jsonargs::parse_json_fast(input);
    if (regular.is_discarded()) {
      EXPECT_FALSE(fast.has_value()) << "accepted what the regular parser refuses: " << input;
    } else if (fast) {
      expect_same(*fast, regular, input);
    }
  }
  // The common cases take the fast path.
  EXPECT_TRUE(jsonargs::parse_json_fast(inputs[0]).has_value());
  EXPECT_TRUE(jsonargs::parse_json_fast(inputs[1]).has_value());
}

TEST(ParseCallArgs, BigPayloadsDecodeLikeSmallOnes) {
  std::string text(1 << 20, 'x');
  text[100] = '"';
  text[2000] = '\n';
  std::string payload = Json{{"root", "/w"}, {"path", "big.txt"}, {"content", text}, {"line", 3}}.dump();
  auto args = jsonargs::parse_call_args("write_file", payload);
  ASSERT_TRUE(args.parse_error().empty());
  auto content = args.text("content");
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, text);
  auto line = args.u32("line");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, 3u);

  // "-0" is refused for an unsigned argument on either path.
  std::string negative_zero = Json{{"root", "/w"}, {"content", text}}.dump();
  negative_zero.insert(1, R"("line":-0,)");
  EXPECT_EQ(jsonargs::parse_call_args("write_file", negative_zero).u32("line").error(),
            "invalid args `line` for command `write_file`: invalid value: integer `-0`, expected u32");

  // A broken big payload is refused with the regular text.
  auto broken = jsonargs::parse_call_args("write_file", payload.substr(0, payload.size() - 1));
  EXPECT_EQ(broken.parse_error(), jsonargs::Args::parse("write_file", "{").parse_error());
  EXPECT_FALSE(broken.parse_error().empty());
}

// A text the page sent apart from the JSON arguments reads exactly as the same text inside them.
TEST(ParseCallArgs, ATextSentApartReadsAsTheSameTextInJson) {
  using namespace std::string_literals;
  const std::string texts[] = {
      "",
      "plain",
      "quotes \" and \\ backslashes \\\" \\\\u0041 /",
      "controls \x01\x02\x1f\b\f\n\r\t and a NUL \0 inside"s,
      "non-BMP \xf0\x9f\x98\x80 \xf0\x90\x80\x80, BMP \xc3\xa9 \xe2\x80\xa6, separators \xe2\x80\xa8\xe2\x80\xa9",
      std::string(100000, 'x') + "\xef\xbf\xbd end",
  };
  for (const std::string& text : texts) {
    Json whole = {{"root", "/w"}, {"path", "a \"b\".txt"}, {"content", text}};
    auto regular = jsonargs::Args::parse("write_file", whole.dump());
    whole.erase("content");
    auto apart = jsonargs::parse_call_args("write_file", whole.dump(), jsonargs::TextArgument{"content", text});
    ASSERT_TRUE(apart.parse_error().empty());
    ASSERT_TRUE(regular.parse_error().empty());
    expect_same(apart.value(), regular.value(), "text of " + std::to_string(text.size()) + " bytes");
    EXPECT_EQ(*apart.text("content"), text);
  }

  // It takes the place of an argument of the same name; the others keep their own faults.
  auto replaced = jsonargs::parse_call_args("write_file", R"({"content": 5, "path": "\ud800"})",
                                           jsonargs::TextArgument{"content", "new"});
  EXPECT_EQ(*replaced.text("content"), "new");
  EXPECT_EQ(replaced.text("path").error(),
            jsonargs::Args::parse("write_file", R"({"path": "\ud800"})").text("path").error());

  // Bytes that are no UTF-8 make the call unreadable, as they do inside JSON.
  auto invalid = jsonargs::parse_call_args("write_file", R"({"root": "/w"})", jsonargs::TextArgument{"content", "a\xff"});
  EXPECT_EQ(invalid.parse_error(), jsonargs::Args::parse("write_file", "{\"content\": \"a\xff\"}").parse_error());
  EXPECT_FALSE(invalid.parse_error().empty());
  EXPECT_FALSE(invalid.text("root"));

  // Arguments that are not an object, or no JSON, stay as they are.
  auto list = jsonargs::parse_call_args("write_file", "[1]", jsonargs::TextArgument{"content", "x"});
  EXPECT_EQ(list.text("content").error(), jsonargs::Args::parse("write_file", "[1]").text("content").error());
  auto broken = jsonargs::parse_call_args("write_file", "{", jsonargs::TextArgument{"content", "x"});
  EXPECT_EQ(broken.parse_error(), jsonargs::Args::parse("write_file", "{").parse_error());
}

}  // namespace
