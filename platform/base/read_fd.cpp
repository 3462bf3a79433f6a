/*
 * Loops over read() with a 64 KiB stack buffer, so the calling thread needs that much stack to
 * spare.
 */
#include "base/read_fd.h"

#include <unistd.h>

#include <cerrno>

namespace base {

int read_to_end(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

}  // namespace base
