// The operating system's own description of a failure, as every file command reports it:
// the system's text followed by the error number, e.g. "No such file or directory (os error 2)".
#pragma once

#include <string>

#include "base/result.h"

namespace fscmd {

std::string os_error_text(int err);
inline base::Err os_error(int err) { return base::Err(os_error_text(err)); }

}  // namespace fscmd
