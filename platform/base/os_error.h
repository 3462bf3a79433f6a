// The operating system's own description of a failure, as every command reports it: the
// system's text followed by the error number, e.g. "No such file or directory (os error 2)".
#pragma once

#include <string>

#include "base/result.h"

namespace base {

// Thread-safe (the assistant's tools run commands off the UI thread).
std::string os_error_text(int err);
inline Err os_error(int err) { return Err(os_error_text(err)); }

}  // namespace base
