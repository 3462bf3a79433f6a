// Turning gathered terminal output into event text.
#include <termios.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ptycmd/pty_manager.h"
#include "ptycmd/session_io.h"

namespace {

using norvi::ptycmd::ChunkChannel;
using norvi::ptycmd::flush_pending;
using norvi::ptycmd::OutputWindow;

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(FlushPending, Cases) {
  struct Case {
    std::string pending;
    bool final;
    std::string sent, kept;
  } cases[] = {
      {"abc", false, "abc", ""},
      {"ab\xC3", false, "ab", "\xC3"},                        // incomplete character waits
      {"\xC3", false, "", "\xC3"},                            // nothing to send yet
      {"\xE2\x82", false, "", "\xE2\x82"},
      {"a\xFF" "b", false, "a" + kFFFD + "b", ""},          // invalid byte in the middle: one event
      {"a\xFF\xFE\xE2\x82", false, "a" + kFFFD + kFFFD, "\xE2\x82"},
      {"\xC3" "a", false, kFFFD + "a", ""},                  // a broken sequence is not incomplete
      {"x\xC3", true, "x" + kFFFD, ""},                      // at the end of output it is replaced
      {"", true, "", ""},
  };
  for (const auto& c : cases) {
    std::string pending = c.pending;
    EXPECT_EQ(flush_pending(pending, c.final), c.sent);
    EXPECT_EQ(pending, c.kept);
  }
}

TEST(FlushPending, BinaryBufferGoesInOneFlush) {
  std::string pending(1 << 20, '\xFF');
  std::string sent = flush_pending(pending, false);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(sent.size(), (1u << 20) * 3);
}

TEST(ChunkChannel, HandsOverEverythingSentThenTheEnd) {
  ChunkChannel channel(4, std::chrono::milliseconds(1));
  std::string pending = "p";
  ASSERT_TRUE(channel.send("aaa"));
  ASSERT_TRUE(channel.send("bb"));
  EXPECT_FALSE(channel.receive(pending));
  EXPECT_EQ(pending, "paaa");  // up to the limit; the rest waits for the next call
  channel.close_sender();
  pending.clear();
  EXPECT_TRUE(channel.receive(pending));
  EXPECT_EQ(pending, "bb");
}

}  // namespace
