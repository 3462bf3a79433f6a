// The reply of a command exactly as the headless runner prints it, keys in the order the
// command table writes them (the parsed replies of the other helpers lose that order).
#pragma once

#include <string>

#include "support/fixture.h"

namespace testing_support {

inline std::string reply_text(const std::string& command, const nlohmann::json& args) {
  ProcessResult r = run_process({NORVI_CMD_PATH, command, args.dump()});
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace testing_support
