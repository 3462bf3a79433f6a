/*
 * Resolves a command name and its JSON arguments, both by a call within the test process and by
 * starting the runner at NORVI_CMD_PATH. Given a name and arguments, the runner handles that one
 * call and prints its result; given neither, it reads one JSON request per line from standard
 * input and answers in JSON. The cases hold the routes to the same wording, so a changed error
 * text has to be changed in several expectations here.
 */
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace {

TEST(Dispatch, UnknownNameIsNotFound) {
  // Lookup is by exact match: other letter case, a trailing space and the empty name all miss. The
  // name is echoed as given, so the empty one leaves two spaces in the message.
  for (const char* name : {"no_such_command", "GIT_STATUS", "git_status ", ""}) {
    auto r = testing_support::invoke(name, nlohmann::json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, std::string("Command ") + name + " not found");
  }
}

TEST(Dispatch, RunnerPrintsNotFoundAndFails) {
  auto r = testing_support::norvi_cmd("nope", nlohmann::json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Command nope not found");
}

TEST(Dispatch, RunnerLooksUpTheNameBeforeReadingTheArguments) {
  auto r = testing_support::run_process({NORVI_CMD_PATH, "nope", "{not json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Command nope not found\n");
}

TEST(Dispatch, RunnerSurvivesDeeplyNestedArguments) {
  const std::size_t depth = 200000;
  // 200000 brackets each way are valid JSON, but code that recursed once per level to parse or
  // free them could run out of stack.
  std::string nested = std::string(depth, '[') + std::string(depth, ']');
  // One process gets all three lines, so each must be answered for the next to be read. The third
  // has a number as its name, which is looked up as the empty name.
  std::string input = R"({"cmd":"read_file","id":1,"args":{"a":)" + nested + "}}\n" +
                      R"({"cmd":"no_such","id":2,"args":)" + nested + "}\n" + R"({"cmd":5,"id":3})" + "\n";
  auto r = testing_support::run_process({NORVI_CMD_PATH}, "", {}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"({"error":"invalid args `root` for command `read_file`: command read_file missing required key root","id":1})"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"({"error":"Command no_such not found","id":2})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"error":"Command  not found","id":3})"), std::string::npos) << r.out;
}

// The runner decodes as the page's bridge does: "-0" is no unsigned integer, and a lone surrogate
// fails only the argument that holds it, whether the call comes on the command line or in a stream.
TEST(Dispatch, RunnerDecodesArgumentsAsThePageDoes) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* out;
  };
  const Case cases[] = {
      {"read_file_range", R"({"root":"/nonexistent","path":"a","start":-0,"end":1})",
       "invalid args `start` for command `read_file_range`: invalid value: integer `-0`, expected u32"},
      {"pty_kill_all", R"({"note":"\ud800"})", "null"},
      {"write_file", R"({"root":"/nonexistent","path":"x","content":"a\ud800b"})",
       "invalid args `content` for command `write_file`: invalid unicode code point: lone surrogate in a string"},
      {"read_file", "{not json", "the arguments are not valid JSON"},
  };
  std::string stream;
  for (const Case& c : cases) {
    auto r = testing_support::run_process({NORVI_CMD_PATH, c.cmd, c.args});
    EXPECT_EQ(r.out, std::string(c.out) + "\n") << c.cmd << " " << c.args;
    // The arguments go in as raw text, so `{not json` spoils its whole line, not just the
    // arguments.
    stream += std::string(R"({"cmd":")") + c.cmd + R"(","args":)" + c.args + "}\n";
  }
  auto r = testing_support::run_process({NORVI_CMD_PATH}, "", {}, stream);
  EXPECT_NE(r.out.find(R"({"error":"invalid args `start` for command `read_file_range`: invalid value: integer `-0`, expected u32"})"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"reply":null})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lone surrogate in a string"), std::string::npos) << r.out;
  // A line whose arguments are not JSON is no request at all.
  EXPECT_NE(r.out.find(R"({"error":"the request is not a JSON object"})"), std::string::npos) << r.out;
}

}  // namespace
