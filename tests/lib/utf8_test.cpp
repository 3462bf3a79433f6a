// UTF-8 checks and repairs that every reply, event and terminal chunk passes through.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace {

struct Case {
  std::string bytes;
  bool valid;
  std::string lossy;  // what a browser's TextDecoder makes of the bytes
};

TEST(Utf8, ValidityAndRepairTable) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"\xC0\xAF", false, fffd + fffd},                      // overlong "/"
      {"\xED\xA0\x80", false, fffd + fffd + fffd},           // a surrogate
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"a\xE2\x82", false, "a" + fffd},                      // cut short: one maximal subpart
      {"\xE2\x82" "b", false, fffd + "b"},
      {"\xFF", false, fffd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(base::lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
}

// The ASCII fast path reads eight bytes at a time: a bad byte must be found at every offset of
// a long run, and a good character after a run must not be taken for a bad one.
TEST(Utf8, BadByteFoundAtEveryOffsetOfAnAsciiRun) {
  for (std::size_t at = 0; at < 40; ++at) {
    std::string s(40, 'x');
    s[at] = '\x80';
    EXPECT_FALSE(base::is_valid_utf8(s)) << at;
    std::string good(40, 'x');
    good.replace(at, 1, "\xC3\xA9");
    EXPECT_TRUE(base::is_valid_utf8(good)) << at;
  }
}

TEST(Utf8, IncompleteTailAndCharacterCount) {
  EXPECT_EQ(base::utf8_incomplete_tail("ab\xE2\x82"), 2u);
  EXPECT_EQ(base::utf8_incomplete_tail("ab\xF0\x9F\x98"), 3u);
  EXPECT_EQ(base::utf8_incomplete_tail("ab\xE2\x82\xAC"), 0u);
  EXPECT_EQ(base::utf8_incomplete_tail("ab\xFF"), 0u);  // not a start of anything: no wait
  EXPECT_EQ(base::utf8_char_count("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
}

}  // namespace
