#include "fscmd/folder_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fscmd {

namespace {

// Levels kept open at the inner end of the chain, and the spacing of those kept open further
// out: a chain n deep holds about kWindow + n / kWindow descriptors, and reopening a level
// costs at most kWindow steps.
constexpr std::size_t kWindow = 64;

int open_level(int parent, const std::string& name, base::Fd& out, struct stat& st) {
  int fd = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A folder swapped for a link is a link met on the way, not a file where a folder was.
    int err = errno;
    if (err == ENOTDIR && fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    return err;
  }
  base::Fd owned(fd);
  if (fstat(fd, &st) != 0) return errno;
  out = std::move(owned);
  return 0;
}

}  // namespace

FolderChain::FolderChain(int bottom) : bottom_(bottom) {
  // A descriptor of its own, so that a negative descriptor always means a failure; a name
  // that is absolute ignores it.
  if (bottom == AT_FDCWD) {
    own_bottom_ = base::Fd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    bottom_ = own_bottom_.get();
  }
}

int FolderChain::enter(const std::string& name) {
  int err = 0;
  int parent = current(err);
  if (parent < 0) return err;
  Level level;
  level.name = name;
  struct stat st;
  if ((err = open_level(parent, name, level.fd, st)) != 0) return err;
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  levels_.push_back(std::move(level));
  trim();
  return 0;
}

void FolderChain::leave() {
  if (!levels_.empty()) levels_.pop_back();
}

int FolderChain::current(int& err) {
  if (levels_.empty()) {
    err = EBADF;
    return bottom_;
  }
  if (levels_.back().fd.ok()) return levels_.back().fd.get();
  // Climb back down from the nearest level still open, checking each is the folder it was.
  std::size_t open_at = levels_.size() - 1;
  while (open_at > 0 && !levels_[open_at - 1].fd.ok()) --open_at;
  for (std::size_t i = open_at; i < levels_.size(); ++i) {
    struct stat st;
    base::Fd fd;
    if ((err = open_level(fd_below(i), levels_[i].name, fd, st)) != 0) return -1;
    if (st.st_dev != levels_[i].dev || st.st_ino != levels_[i].ino) {
      err = ENOENT;
      return -1;
    }
    levels_[i].fd = std::move(fd);
  }
  return levels_.back().fd.get();
}

void FolderChain::trim() {
  if (levels_.size() <= kWindow) return;
  std::size_t out = levels_.size() - 1 - kWindow;
  if (out % kWindow != kWindow - 1) levels_[out].fd.reset();
}

std::string FolderChain::path(std::size_t skip) const {
  std::string out;
  for (std::size_t i = skip; i < levels_.size(); ++i) {
    if (!out.empty()) out += '/';
    out += levels_[i].name;
  }
  return out;
}

int list_names(int dir, std::vector<std::string>& names) {
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = fdopendir(fd);
  if (!d) {
    int err = errno;
    close(fd);
    return err;
  }
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  int err = errno;
  closedir(d);
  return err;
}

}  // namespace fscmd
