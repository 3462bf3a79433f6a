// Handing a workspace file to the desktop's default application.
#pragma once

#include <string>

#include "base/result.h"

namespace fscmd {

// Starts `xdg-open` (found on PATH) with the resolved path as its one argument: no shell, the
// process's standard streams inherited. Returns once it has started; a detached thread reaps
// it, so no zombie is left and the caller never waits. An opener missing from PATH is named as
// missing; another failure to start gives the system's error text.
inline constexpr const char* kOpener = "xdg-open";
base::Status open_in_browser(const std::string& root, const std::string& path);

}  // namespace fscmd
