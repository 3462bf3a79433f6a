#include <gtest/gtest.h>

#include "llm/sse.h"

namespace {

using llm::SseEvent;
using llm::SseParser;

struct Seen {
  std::string event, data, id;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> parse_pieces(const std::vector<std::string_view>& pieces, bool finish = true) {
  SseParser p;
  std::vector<Seen> out;
  auto on = [&](const SseEvent& e) { out.push_back({e.event, e.data, e.id}); };
  for (auto piece : pieces) p.feed(piece, on);
  if (finish) p.finish();
  return out;
}

// A stream using every line-end style, a comment, a multi-line data field, a named event, an
// id, a field without a value, an unknown field and multi-byte text.
const std::string kStream =
    "\xEF\xBB\xBF: keep-alive comment\r\n"
    "data: first\r\n\r\n"
    "event: delta\n"
    "data: {\"text\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}\n"
    "id: 7\n\n"
    "data: line one\r"
    "data:line two\r"
    "data\r"
    "retry: 100\r\r"
    "event: empty\n\n"
    "data:  two spaces\r\n\r\n";

const std::vector<Seen> kExpected = {
    {"", "first", ""},
    {"delta", "{\"text\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}", "7"},
    {"", "line one\nline two\n", "7"},
    {"", " two spaces", "7"},
};

TEST(SseParser, WholeStream) { EXPECT_EQ(parse_pieces({kStream}), kExpected); }

TEST(SseParser, SplitAtEveryBytePosition) {
  for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
    std::string_view s = kStream;
    EXPECT_EQ(parse_pieces({s.substr(0, cut), s.substr(cut)}), kExpected) << "cut at " << cut;
  }
}

TEST(SseParser, OneByteAtATime) {
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < kStream.size(); ++i) bytes.push_back(std::string_view(kStream).substr(i, 1));
  EXPECT_EQ(parse_pieces(bytes), kExpected);
}

TEST(SseParser, EventWaitsForItsBlankLine) {
  SseParser p;
  int seen = 0;
  auto on = [&](const SseEvent&) { ++seen; };
  p.feed("data: {\"a\":", on);
  p.feed("1}\n", on);
  EXPECT_EQ(seen, 0);
  p.feed("\n", on);
  EXPECT_EQ(seen, 1);
}

// The stream rules: an event whose blank line never came is not dispatched, whether the stream
// ended inside its last line or after it.
TEST(SseParser, UnterminatedLastEventIsDropped) {
  struct Case {
    std::string stream;
    std::vector<Seen> seen;
    bool saw_field;
  } cases[] = {
      {"data: [DONE]", {}, true},
      {"data: [DONE]\n", {}, true},
      {"data: {\"a\":1}\n\ndata: {\"b\"", {{"", "{\"a\":1}", ""}}, true},
      {"data: a\r\n\r\ndata: b\r\n", {{"", "a", ""}}, true},
      {": comment only\n\n", {}, false},
      {": comment cut", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    SseParser p;
    std::vector<Seen> out;
    p.feed(c.stream, [&](const SseEvent& e) { out.push_back({e.event, e.data, e.id}); });
    p.finish();
    EXPECT_EQ(out, c.seen) << c.stream;
    EXPECT_EQ(p.saw_field(), c.saw_field) << c.stream;
  }
}

TEST(SseParser, CrAtTheEndOfAPieceThenLf) {
  // The LF after a CR that ended the previous read belongs to that line end, not a blank line.
  EXPECT_EQ(parse_pieces({"data: a\r", "\ndata: b\r", "\n\r", "\n"}), (std::vector<Seen>{{"", "a\nb", ""}}));
}

}  // namespace
