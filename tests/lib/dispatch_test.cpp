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

}  // namespace
