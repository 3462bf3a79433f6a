// Turning gathered terminal output into event text, and what an interrupt drops.
#include <termios.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ptycmd/pty_manager.h"
#include "ptycmd/session_io.h"

namespace {

using norvi::ptycmd::ChunkChannel;
using norvi::ptycmd::drops_output;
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

TEST(DropsOutput, OnlyASignalCharacterWithIsigAndWithoutNoflsh) {
  auto mode = [](tcflag_t lflag, tcflag_t iflag = 0) {
    termios t{};
    t.c_lflag = lflag;
    t.c_iflag = iflag;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1C;
    t.c_cc[VSUSP] = 0x1A;
    t.c_cc[VLNEXT] = 0x16;
    return t;
  };
  const tcflag_t canon = ISIG | ICANON | IEXTEN;
  struct Case {
    termios mode;
    std::string input;
    bool drops;
  } cases[] = {
      {mode(ISIG), "\x03", true},
      {mode(ISIG), "ab\x03" "cd", true},
      {mode(ISIG), "\x1C", true},                  // quit
      {mode(ISIG), "\x1A", true},                  // suspend
      {mode(ISIG), "abc\r", false},
      {mode(ISIG | NOFLSH), "\x03", false},        // the terminal keeps its output
      {mode(0), "\x03", false},                    // raw mode: a plain byte
      {mode(ICANON | IEXTEN), "\x03", false},
      {mode(canon), "\x16\x03", false},            // literal next
      {mode(canon), "\x16\x16\x03", true},         // a literal literal-next
      {mode(ISIG | ICANON), "\x16\x03", true},     // literal next needs IEXTEN...
      {mode(ISIG | IEXTEN), "\x16\x03", true},     // ...and canonical mode
      {mode(ISIG, ISTRIP), "\x83", true},          // stripped to ^C
      {mode(ISIG), "\x83", false},
  };
  for (const auto& c : cases) {
    bool literal = false;
    EXPECT_EQ(drops_output(c.mode, c.input, literal), c.drops) << testing::PrintToString(c.input);
  }
  // A disabled character matches nothing, not even a NUL byte.
  termios off = mode(ISIG);
  off.c_cc[VINTR] = _POSIX_VDISABLE;
  bool literal = false;
  EXPECT_FALSE(drops_output(off, std::string("\0\x03", 2), literal));
  // A literal-next at the end of one write makes the next write's first byte literal.
  literal = false;
  EXPECT_FALSE(drops_output(mode(canon), "ab\x16", literal));
  EXPECT_TRUE(literal);
  EXPECT_FALSE(drops_output(mode(canon), "\x03", literal));
  EXPECT_TRUE(drops_output(mode(canon), "\x03", literal));
}

TEST(ChunkChannel, DiscardDropsOnlyWhatWasSentBeforeIt) {
  ChunkChannel channel(4, std::chrono::milliseconds(1));
  std::string pending = "p";  // taken by an earlier receive, so read before the discard too
  ASSERT_TRUE(channel.send("aaa"));
  ASSERT_TRUE(channel.send("bb"));
  channel.discard_sent();
  ASSERT_TRUE(channel.send("after"));
  ChunkChannel::Received got = channel.receive(pending);
  EXPECT_TRUE(got.discarded);
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(got.dropped, 6u);
  EXPECT_EQ(pending, "");
  got = channel.receive(pending);
  EXPECT_FALSE(got.discarded);
  EXPECT_EQ(pending, "after");

  // A receiver asleep with nothing to wait on is woken by a discard.
  pending.clear();
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    channel.discard_sent();
  });
  got = channel.receive(pending);
  later.join();
  EXPECT_TRUE(got.discarded);
  EXPECT_EQ(got.dropped, 0u);
  channel.close_sender();
  got = channel.receive(pending);
  EXPECT_TRUE(got.ended);
}

TEST(OutputWindow, DroppedBytesLeaveTheWindow) {
  OutputWindow window(100);
  ASSERT_TRUE(window.init());
  window.read(60);
  window.sent(20, 20);
  window.discard(40);
  EXPECT_EQ(window.outstanding(), 20u);
  window.acknowledge(20);
  EXPECT_EQ(window.outstanding(), 0u);
}

}  // namespace
