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

using Received = ChunkChannel::Received;

TEST(ChunkChannel, HandsOverEverythingSentThenTheEnd) {
  ChunkChannel channel(4, std::chrono::milliseconds(1));
  std::string pending = "p";
  ASSERT_TRUE(channel.send("aaa"));
  ASSERT_TRUE(channel.send("bb"));
  EXPECT_EQ(channel.receive(pending), Received::Output);
  EXPECT_EQ(pending, "paaa");  // up to the limit; the rest waits for the next call
  channel.close_sender();
  pending.clear();
  EXPECT_EQ(channel.receive(pending), Received::End);
  EXPECT_EQ(pending, "bb");
}

// The end of the shell's output is handed over where it was marked, however the chunks around
// it arrive: never with output from after it, never before output from before it.
TEST(ChunkChannel, TheEndOfTheShellsOutputComesWhereItWasMarked) {
  struct Step {
    std::vector<std::string> before, after;
    bool sender_gone;
  };
  const std::vector<Step> steps = {
      {{}, {}, false},                        // nothing left to read when the shell ended
      {{"ab", "cd"}, {"late"}, false},        // limit reached before the mark
      {{"a"}, {"b", "c"}, true},              // the terminal closed right after
      {{}, {"late"}, true},
  };
  for (const auto& step : steps) {
    ChunkChannel channel(4, std::chrono::hours(1));  // no quiet period ends a wait here
    for (const auto& c : step.before) ASSERT_TRUE(channel.send(c));
    channel.end_of_shell();
    for (const auto& c : step.after) ASSERT_TRUE(channel.send(c));
    if (step.sender_gone) channel.close_sender();
    std::string shells, pending;
    Received got;
    while ((got = channel.receive(pending)) == Received::Output) shells += std::exchange(pending, "");
    ASSERT_EQ(got, Received::ShellEnded);
    shells += std::exchange(pending, "");
    std::string want;
    for (const auto& c : step.before) want += c;
    EXPECT_EQ(shells, want);
    if (!step.sender_gone) channel.close_sender();
    std::string late;
    while ((got = channel.receive(pending)) == Received::Output) late += std::exchange(pending, "");
    EXPECT_EQ(got, Received::End);
    late += pending;
    want.clear();
    for (const auto& c : step.after) want += c;
    EXPECT_EQ(late, want);
  }
}

}  // namespace
