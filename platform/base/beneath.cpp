#include "base/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <cstring>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace base {

namespace {

std::atomic<bool> g_force_walk{false};
std::atomic<bool> g_no_openat2{false};

std::vector<std::string_view> components(std::string_view rel) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    std::size_t slash = rel.find('/', pos);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view part = rel.substr(pos, slash - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    pos = slash + 1;
  }
  return out;
}

// One component below `dir` as a folder, refusing a link.
int open_dir_step(int dir, const std::string& name, Fd& out) {
  int fd = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  Fd owned(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  out = std::move(owned);
  return 0;
}

int walk_open(int dir, const std::vector<std::string_view>& parts, int flags, mode_t mode, Fd& out) {
  Fd holder;
  int cur = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next;
    if (int err = open_dir_step(cur, std::string(parts[i]), next)) return err;
    holder = std::move(next);
    cur = holder.get();
  }
  std::string last = parts.empty() ? std::string(".") : std::string(parts.back());
  int fd;
  // A link as the last component fails as "not a folder" when a folder was asked for; it is a
  // link all the same, as openat2 would say. The second look may find a folder again when the
  // name is being swapped with a link: the open is tried anew until the two looks agree.
  for (int tries = 0;; ++tries) {
    fd = openat(cur, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) break;
    int err = errno;
    struct stat st;
    if (err != ENOTDIR || fstatat(cur, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode) || tries >= 64) return err;
  }
  Fd owned(fd);
  if (flags & O_PATH) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
  }
  out = std::move(owned);
  return 0;
}

constexpr std::string_view kSaveTag = ".save-";
constexpr std::size_t kSaveDigits = 16;

// Temporary names beside a file: hidden, unlikely to collide, retried when they do.
std::string temp_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  unsigned long long mix = (static_cast<unsigned long long>(getpid()) << 40) ^
                           static_cast<unsigned long long>(ts.tv_nsec) ^
                           (static_cast<unsigned long long>(counter.fetch_add(1)) << 30);
  char tail[kSaveDigits + 1];
  std::snprintf(tail, sizeof tail, "%016llx", mix);
  // Keep the name within NAME_MAX whatever the original's length.
  std::string base = name.size() > 200 ? name.substr(0, 200) : name;
  return "." + base + std::string(kSaveTag) + tail;
}

int write_all_at(int fd, std::string_view data, off_t at) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Copies the first `size` bytes of `in` to the start of `out`, in the kernel where it can.
// 0 or the errno.
int copy_bytes(int in, int out, off_t size) {
  off_t done = 0;
  bool kernel = true;
  std::vector<char> buf;
  while (done < size) {
    if (kernel) {
      loff_t from = done, to = done;
      ssize_t n = copy_file_range(in, &from, out, &to, static_cast<std::size_t>(size - done), 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n == 0) return EIO;  // the source is shorter than it was
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      kernel = false;
      buf.resize(1 << 20);
    }
    ssize_t n = pread(in, buf.data(), std::min<off_t>(static_cast<off_t>(buf.size()), size - done), done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    if (int err = write_all_at(out, std::string_view(buf.data(), static_cast<std::size_t>(n)), done)) return err;
    done += n;
  }
  return 0;
}

// An unnamed file that keeps a copy of the old content while a file is written in place: in
// the file's own folder when it can (same file system, the kernel copies), else in the
// temporary folder. Never in memory, whatever the file's size.
int open_backup(int dir, Fd& out) {
  int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    const char* tmp = getenv("TMPDIR");
    fd = open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd < 0) return errno;
  out = Fd(fd);
  return 0;
}

// Writes over the file's own bytes. The old content is copied aside first and put back on
// failure (the tail a shorter content cuts off included: a sync that fails after the cut must
// not leave zeros there); the file grows before anything is overwritten, so a full disk or a
// size limit shows up while the old content is still whole. A write by someone other than
// root clears the set-id bits; they are put back as far as the system lets the writer.
int save_in_place(int dir, int fd, const struct stat& st, std::string_view content) {
  const auto old_size = static_cast<std::size_t>(st.st_size);
  Fd backup;
  if (int err = open_backup(dir, backup)) return err;
  if (int err = copy_bytes(fd, backup.get(), st.st_size)) return err;
  auto restore = [&](int err) {
    copy_bytes(backup.get(), fd, st.st_size);
    if (ftruncate(fd, static_cast<off_t>(old_size)) == 0) fsync(fd);
    if (st.st_mode & 06000) fchmod(fd, st.st_mode & 07777);
    return err;
  };
  if (content.size() > old_size) {
    int err = posix_fallocate(fd, static_cast<off_t>(old_size), static_cast<off_t>(content.size() - old_size));
    if (err == EOPNOTSUPP || err == EINVAL) err = 0;  // no reservation on this file system: the writes tell
    if (err) {
      if (ftruncate(fd, static_cast<off_t>(old_size)) != 0) {
      }
      return err;
    }
  }
  if (int err = write_all_at(fd, content, 0)) return restore(err);
  if (content.size() < old_size && ftruncate(fd, static_cast<off_t>(content.size())) != 0) return restore(errno);
  if (st.st_mode & 06000) fchmod(fd, st.st_mode & 07777);
  if (fsync(fd) != 0) return restore(errno);
  return 0;
}

bool same_entry(int dir, const std::string& name, const struct stat& st) {
  struct stat now;
  return fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

// Called right before a save puts its new file in place (tests only).
std::function<void()> g_before_exchange;

// Whether the regular file open as `fd` holds exactly `bytes`, read from its start.
bool holds_exactly(int fd, std::string_view bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != bytes.size())
    return false;
  char buf[65536];
  std::size_t done = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return done == bytes.size();
    if (done + static_cast<std::size_t>(n) > bytes.size() ||
        std::memcmp(buf, bytes.data() + done, static_cast<std::size_t>(n)) != 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
}

// Whether the entry `name` is a regular file holding exactly `bytes`.
bool entry_holds(int dir, const std::string& name, std::string_view bytes) {
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  Fd owned(fd);
  return holds_exactly(fd, bytes);
}

// Puts the written temporary file `tmp` (open as `tfd`) in the place of `name`. The name may
// have been given to a link or a folder since the file was looked at (another process swapping
// names): a plain rename would throw that away. The two are exchanged instead, and what came
// out is looked at: a regular file is the old content, dropped as a rename would; anything else
// is put back. With `expected`, the old content must still be those bytes: the file that came
// out is read once it can no longer be written under its name, and a newer save found there
// is put back (kChangedMeanwhile). 0 or the errno.
int put_in_place(int dir, const std::string& tmp, int tfd, const std::string& name,
                 const std::string_view* expected = nullptr) {
  struct stat mine;
  if (fstat(tfd, &mine) != 0) {
    int err = errno;
    unlinkat(dir, tmp.c_str(), 0);
    return err;
  }
  if (g_before_exchange) g_before_exchange();
  if (renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      // No exchange on this file system: the narrowest check-then-rename there is.
      struct stat now;
      if (fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode)) {
        err = S_ISLNK(now.st_mode) ? ELOOP : S_ISDIR(now.st_mode) ? EISDIR : kNotRegularFile;
      } else if (expected && !entry_holds(dir, name, *expected)) {
        err = kChangedMeanwhile;
      } else {
        err = renameat(dir, tmp.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
      }
    } else if (err == ENOENT && expected) {
      err = kChangedMeanwhile;  // removed meanwhile: the removal is the newer state
    } else if (err == ENOENT && renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
      err = 0;  // the name was removed meanwhile: the save makes it again
    }
    if (err) unlinkat(dir, tmp.c_str(), 0);
    return err;
  }
  struct stat out;
  if (fstatat(dir, tmp.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) return 0;  // already taken away
  if (S_ISREG(out.st_mode) && (!expected || entry_holds(dir, tmp, *expected))) {
    // Another process may take this name too; only the old file itself is removed.
    if (same_entry(dir, tmp, out)) unlinkat(dir, tmp.c_str(), 0);
    return 0;
  }
  int err = S_ISREG(out.st_mode) ? kChangedMeanwhile
            : S_ISLNK(out.st_mode) ? ELOOP
            : S_ISDIR(out.st_mode) ? EISDIR
                                   : kNotRegularFile;
  // Put back until the temporary name holds something that is no link or folder of the
  // user's: the names may be changing still.
  for (int tries = 0; tries < 100; ++tries) {
    if (renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) break;
    if (same_entry(dir, tmp, mine)) {
      unlinkat(dir, tmp.c_str(), 0);
      break;
    }
    // Another file came out (the old one, moved back meanwhile): kept under the temporary
    // name rather than removed by a save that failed.
    if (fstatat(dir, tmp.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(out.st_mode)) break;
  }
  return err;
}

int create_new_file(int dir, const std::string& name, std::string_view content) {
  int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno;
  int err = write_all_fd(fd, content);
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  // Nothing was there before: a failed creation leaves nothing behind.
  if (err) unlinkat(dir, name.c_str(), 0);
  return err;
}

}  // namespace

QuietSizeLimit::QuietSizeLimit() {
  static_assert(sizeof(saved_) >= sizeof(sigset_t));
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGXFSZ);
  if (pthread_sigmask(SIG_BLOCK, &block, &old) == 0) {
    std::memcpy(saved_, &old, sizeof old);
    blocked_ = !sigismember(&old, SIGXFSZ);
  }
}

QuietSizeLimit::~QuietSizeLimit() {
  if (!blocked_) return;
  // Drop a signal raised while blocked, then unblock.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGXFSZ);
  struct timespec zero = {0, 0};
  while (sigtimedwait(&set, nullptr, &zero) == SIGXFSZ) {
  }
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

void force_beneath_walk(bool on) { g_force_walk = on; }

void set_before_save_exchange_for_tests(std::function<void()> hook) { g_before_exchange = std::move(hook); }

std::string save_temp_name(const std::string& name) { return temp_name(name); }

namespace {

// One openat2 below `dir` refusing every link; 0 or the errno. EAGAIN: the kernel saw a rename
// or mount while resolving and will not vouch for the result; a few tries, then the caller's
// walk.
int openat2_beneath(int dir, const std::string& path, int flags, mode_t mode, Fd& out) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  int again = 0;
  do {
    fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++again < 8)));
  if (fd < 0) return errno;
  out = Fd(static_cast<int>(fd));
  return 0;
}

}  // namespace

int open_beneath(int dir, std::string_view rel, int flags, mode_t mode, Fd& out) {
  std::vector<std::string_view> parts = components(rel);
  for (std::string_view p : parts) {
    if (p == "..") return EXDEV;
  }
  if (!g_force_walk && !g_no_openat2) {
    std::string path;
    for (std::string_view p : parts) {
      if (!path.empty()) path += '/';
      path.append(p);
    }
    if (path.empty()) path = ".";
    // A path longer than the kernel takes whole is taken in pieces, each below the folder the
    // one before it opened.
    Fd piece_holder;
    int from = dir;
    std::size_t start = 0;
    int err = 0;
    while (path.size() - start >= PATH_MAX) {
      std::size_t cut = path.rfind('/', start + PATH_MAX - 1);
      if (cut == std::string::npos || cut <= start) return ENAMETOOLONG;  // one name too long
      Fd next;
      err = openat2_beneath(from, path.substr(start, cut - start), O_PATH | O_DIRECTORY, 0, next);
      if (err) break;
      piece_holder = std::move(next);
      from = piece_holder.get();
      start = cut + 1;
    }
    if (!err) err = openat2_beneath(from, path.substr(start), flags, mode, out);
    if (err == 0) return 0;
    if (err != ENOSYS && err != E2BIG && err != EAGAIN) return err;
    if (err != EAGAIN) g_no_openat2 = true;
  }
  return walk_open(dir, parts, flags, mode, out);
}

int open_parent_beneath(int dir, std::string_view rel, Fd& parent, std::string& name) {
  std::vector<std::string_view> parts = components(rel);
  if (parts.empty() || parts.back() == "..") return EINVAL;
  name = std::string(parts.back());
  std::string holder;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!holder.empty()) holder += '/';
    holder.append(parts[i]);
  }
  return open_beneath(dir, holder, O_PATH | O_DIRECTORY, 0, parent);
}

int make_dirs_beneath(int dir, std::string_view rel) {
  Fd holder;
  int cur = dir;
  for (std::string_view part : components(rel)) {
    if (part == "..") return EXDEV;
    std::string name(part);
    Fd next;
    int err = open_dir_step(cur, name, next);
    if (err == ENOENT) {
      if (mkdirat(cur, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      err = open_dir_step(cur, name, next);
    }
    // Something other than a folder in the way: as mkdir -p says it.
    if (err == ENOTDIR) return EEXIST;
    if (err) return err;
    holder = std::move(next);
    cur = holder.get();
  }
  return 0;
}

bool is_save_temp_name(std::string_view name) {
  if (name.size() < 1 + kSaveTag.size() + kSaveDigits || name[0] != '.') return false;
  std::string_view tail = name.substr(name.size() - kSaveDigits);
  if (name.substr(name.size() - kSaveDigits - kSaveTag.size(), kSaveTag.size()) != kSaveTag) return false;
  return std::all_of(tail.begin(), tail.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int write_all_fd(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

int save_file(int dir, const std::string& name, std::string_view content, bool create_new,
              const std::string_view* expected) {
  QuietSizeLimit quiet;
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return errno;
    if (expected) return kChangedMeanwhile;
    return create_new_file(dir, name, content);
  }
  if (create_new) return EEXIST;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  // Opening for writing is the permission check a save makes; non-blocking in case the entry
  // was swapped for a pipe since it was looked at.
  int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  Fd target(fd);
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  if (expected && !holds_exactly(fd, *expected)) return kChangedMeanwhile;
  if (st.st_nlink <= 1) {
    std::string tmp;
    int tfd = -1;
    for (int attempt = 0; attempt < 100 && tfd < 0; ++attempt) {
      tmp = temp_name(name);
      tfd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (tfd < 0 && errno != EEXIST) break;
    }
    // The owner first: a change of owner clears set-id bits that the mode then restores. A
    // file whose owner a new file cannot take (someone else's file the user may write) is
    // written in place instead, so that it stays theirs.
    struct stat made;
    if (tfd >= 0 && (fchown(tfd, st.st_uid, st.st_gid) != 0 || fstat(tfd, &made) != 0 || made.st_uid != st.st_uid ||
                     made.st_gid != st.st_gid)) {
      close(tfd);
      unlinkat(dir, tmp.c_str(), 0);
      tfd = -1;
      errno = EPERM;
    }
    if (tfd >= 0) {
      Fd temp(tfd);
      // The mode after the content: a write by someone other than root clears set-id bits.
      int err = write_all_fd(tfd, content);
      if (!err && fchmod(tfd, st.st_mode & 07777) != 0) err = errno;
      if (!err && fsync(tfd) != 0) err = errno;
      if (!err) return put_in_place(dir, tmp, tfd, name, expected);
      unlinkat(dir, tmp.c_str(), 0);
      return err;
    }
    // A folder that takes no new entry (a writable file in a read-only folder): in place.
    if (errno != EACCES && errno != EPERM) return errno;
  }
  if (!readable) return EACCES;
  // Written in place, the old bytes can only be looked at once more right before.
  if (expected && !holds_exactly(fd, *expected)) return kChangedMeanwhile;
  return save_in_place(dir, fd, st, content);
}

}  // namespace

int save_file_at(int dir, const std::string& name, std::string_view content, bool create_new) {
  return save_file(dir, name, content, create_new, nullptr);
}

int save_file_if_unchanged_at(int dir, const std::string& name, std::string_view content,
                              std::optional<std::string_view> expected) {
  if (!expected) {
    int err = save_file(dir, name, content, true, nullptr);
    return err == EEXIST ? kChangedMeanwhile : err;
  }
  return save_file(dir, name, content, false, &*expected);
}

}  // namespace base
