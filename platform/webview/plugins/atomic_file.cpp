/*
 * Builds the new content in a hidden temporary file next to the target, gives it its permissions
 * and syncs it, and only then renames it into place. The order matters: the data reaches the disk
 * before the target's name points to it. A failure up to and including the rename removes the
 * temporary and returns an error.
 */
#include "webview/plugins/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace webview::plugins {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

base::Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err(errno_text(errno));
    }
    // write() may take fewer bytes than asked: when 4 of 10 go out, the next round sends the other
    // 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

base::Status write_file_atomically(const fs::path& path, std::string_view content, mode_t mode) {
  fs::path dir = path.parent_path();
  // The temporary shares the target's folder because rename() can't cross file systems. mkostemp
  // replaces the X's in place, so `tmpl` then holds the real name.
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return base::Err("cannot create a file in " + dir.string() + ": " + errno_text(errno));
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return base::Err("cannot write " + path.string() + ": " + what + ": " + errno_text(err));
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (auto st = write_all(fd, content); !st) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return base::Err("cannot write " + path.string() + ": " + st.error());
  }
  if (::fsync(fd) != 0) return fail("fsync", errno);
  // close() has its own branch, since going through `fail` would close the descriptor twice.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return base::Err("cannot write " + path.string() + ": close: " + errno_text(err));
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return base::Err("cannot write " + path.string() + ": rename: " + errno_text(err));
  }
  // The rename itself is durable only once the folder is synced.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace webview::plugins
