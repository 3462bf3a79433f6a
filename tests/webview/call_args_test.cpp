// The SIMD parse of call arguments must give exactly what the regular parser gives.
#include <gtest/gtest.h>

#include <string>

#include "webview/call_args.h"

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
    auto fast = webview::parse_json_fast(input);
    if (regular.is_discarded()) {
      EXPECT_FALSE(fast.has_value()) << "accepted what the regular parser refuses: " << input;
    } else if (fast) {
      expect_same(*fast, regular, input);
    }
  }
  // The common cases take the fast path.
  EXPECT_TRUE(webview::parse_json_fast(inputs[0]).has_value());
  EXPECT_TRUE(webview::parse_json_fast(inputs[1]).has_value());
}

TEST(ParseCallArgs, BigPayloadsDecodeLikeSmallOnes) {
  std::string text(1 << 20, 'x');
  text[100] = '"';
  text[2000] = '\n';
  std::string payload = Json{{"root", "/w"}, {"path", "big.txt"}, {"content", text}, {"line", 3}}.dump();
  auto args = webview::parse_call_args("write_file", payload);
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
  EXPECT_EQ(webview::parse_call_args("write_file", negative_zero).u32("line").error(),
            "invalid args `line` for command `write_file`: invalid value: integer `-0`, expected u32");

  // A broken big payload is refused with the regular text.
  auto broken = webview::parse_call_args("write_file", payload.substr(0, payload.size() - 1));
  EXPECT_EQ(broken.parse_error(), jsonargs::Args::parse("write_file", "{").parse_error());
  EXPECT_FALSE(broken.parse_error().empty());
}

}  // namespace
