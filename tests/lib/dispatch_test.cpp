#include <gtest/gtest.h>

#include "support/fixture.h"

namespace {

TEST(Dispatch, UnknownNameIsNotFound) {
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
  std::string nested = std::string(depth, '[') + std::string(depth, ']');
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

}  // namespace
