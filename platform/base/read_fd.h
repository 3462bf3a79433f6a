// Reading a descriptor to its end.
#pragma once

#include <string>

namespace base {

// Appends everything `fd` reads until its end to `out`, retrying interrupted reads. 0 when the
// end was reached, else the errno of the read that failed (EAGAIN for a non-blocking descriptor
// with nothing to read yet, such as a pipe whose writer is silent), with what came before it in
// `out`.
int read_to_end(int fd, std::string& out);

}  // namespace base
