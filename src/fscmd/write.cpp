#include "fscmd/write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fscmd/confine.h"
#include "fscmd/folder_chain.h"
#include "fscmd/os_error.h"

namespace fscmd {

namespace {

base::Err exists_error(const std::string& shown) { return base::Err("destination already exists: " + shown); }

// The folder that will hold a resolved write target, created when missing and opened below the
// root, and the target's own name.
struct WriteSpot {
  Anchor anchor;
  base::Fd dir;
  std::string name;
};

base::Result<WriteSpot> write_spot(const std::string& root, const std::string& path) {
  BASE_TRY(abs, resolve_for_write(root, path));
  BASE_TRY(anchor, open_anchor(root));
  std::string rel = anchor.below(abs);
  // The root itself holds no file of its own name.
  if (rel.empty()) return os_error(EISDIR);
  std::string parent = parent_path(rel);
  if (int err = base::make_dirs_beneath(anchor.fd.get(), parent)) return below_error(err, path);
  WriteSpot spot{std::move(anchor), {}, {}};
  if (int err = base::open_parent_beneath(spot.anchor.fd.get(), rel, spot.dir, spot.name)) return below_error(err, path);
  return spot;
}

// Removes an entry below an open folder: a folder with everything in it, anything else (a link
// included) as itself. Every step is relative to an open folder, so nothing is followed; the
// folders are walked with a loop, so no depth overflows the stack.
int remove_entry_at(int dir, const std::string& name) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
  FolderChain chain(dir);
  std::vector<std::vector<std::string>> pending;  // per level entered: its names not yet removed
  auto enter = [&](const std::string& n) {
    if (int err = chain.enter(n)) return err;
    int err = 0;
    int fd = chain.current(err);
    pending.emplace_back();
    return fd < 0 ? err : list_names(fd, pending.back());
  };
  if (int err = enter(name)) return err;
  while (!pending.empty()) {
    int err = 0;
    int fd = chain.current(err);
    if (fd < 0) return err;
    if (pending.back().empty()) {
      std::string done = chain.name();
      chain.leave();
      pending.pop_back();
      int parent = chain.current(err);
      if (parent < 0) return err;
      if (unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
      continue;
    }
    std::string n = std::move(pending.back().back());
    pending.back().pop_back();
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (S_ISDIR(st.st_mode)) {
      if ((err = enter(n)) != 0) return err;
    } else if (unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

int write_all(int fd, const std::string& data) { return base::write_all_fd(fd, data); }

base::Status make_dirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? base::Status() : os_error(EEXIST);
  std::string parent = parent_path(dir);
  if (!parent.empty() && parent != dir) BASE_CHECK(make_dirs(parent));
  if (mkdir(dir.c_str(), 0777) != 0) {
    int err = errno;
    if (err == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return os_error(err);
  }
  return {};
}

int rename_no_replace_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the flag (or a folder moved into itself, which fails again below):
  // the best remaining guard is a check just before the rename.
  struct stat st;
  if (fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  return rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to);
}

base::Status write_file(const std::string& root, const std::string& path, const std::string& content,
                        bool create_new) {
  BASE_TRY(spot, write_spot(root, path));
  int err = base::save_file_at(spot.dir.get(), spot.name, content, create_new);
  if (err == EEXIST && create_new) return exists_error(path);
  if (err) return below_error(err, path);
  return {};
}

base::Status write_file_atomic(const std::string& root, const std::string& path, const std::string& content) {
  BASE_TRY(abs, resolve_for_write(root, path));
  BASE_TRY(croot, canonical_root(root));
  // The root's temporary file would lie beside the workspace, outside it.
  if (abs == croot || file_name(abs).empty()) return base::Err("invalid path: " + path);
  BASE_TRY(spot, write_spot(root, path));
  std::string tmp = spot.name + ".tmp";
  struct stat st;
  if (fstatat(spot.dir.get(), tmp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode)) {
      // A file of the user's holds the temporary name: it is left as it is, and the content
      // goes through a temporary file of the save's own instead.
      if (int err = base::save_file_at(spot.dir.get(), spot.name, content, false)) return below_error(err, path);
      return {};
    }
    if (!S_ISLNK(st.st_mode)) return base::Err("not a regular file: " + path + ".tmp");
  }
  base::QuietSizeLimit quiet;
  // O_EXCL: never an existing file (a link planted under the temporary name fails here rather
  // than carrying the write elsewhere); O_NONBLOCK: nor may a named pipe stall it.
  int fd = openat(spot.dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                  0666);
  if (fd < 0) return below_error(errno, path);
  base::Fd owned(fd);
  if (fstat(fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return base::Err("not a regular file: " + path + ".tmp");
  // The file keeps the mode it has (a private file never shows its new content to others, not
  // even under the temporary name); set-id bits only when it is the writer's own file, as the
  // new one is, and after the content, whose write would clear them.
  struct stat old;
  const bool had = fstatat(spot.dir.get(), spot.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  const mode_t keep = had ? old.st_mode & (old.st_uid == geteuid() ? 07777 : 0777) : 0;
  int failed = had && fchmod(fd, keep & 0777) != 0 ? errno : 0;
  if (!failed) failed = base::write_all_fd(fd, content);
  if (!failed && (keep & 06000) && fchmod(fd, keep) != 0) failed = errno;
  if (failed) {
    unlinkat(spot.dir.get(), tmp.c_str(), 0);
    return os_error(failed);
  }
  // On disk before the rename, or a crash right after it could leave the name holding nothing.
  if (fsync(fd) != 0) return os_error(errno);
  owned.reset();
  if (renameat(spot.dir.get(), tmp.c_str(), spot.dir.get(), spot.name.c_str()) != 0) {
    int err = errno;
    unlinkat(spot.dir.get(), tmp.c_str(), 0);
    return os_error(err);
  }
  return {};
}

base::Status append_file(const std::string& root, const std::string& path, const std::string& content) {
  BASE_TRY(spot, write_spot(root, path));
  struct stat st;
  if (fstatat(spot.dir.get(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
    return below_error(base::kNotRegularFile, path);
  int fd = openat(spot.dir.get(), spot.name.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return below_error(errno, path);
  base::Fd owned(fd);
  if (fstat(fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return below_error(base::kNotRegularFile, path);
  base::QuietSizeLimit quiet;
  if (int err = base::write_all_fd(fd, content)) {
    // What part of the content got in comes out again: the file is as it was.
    if (ftruncate(fd, st.st_size) != 0) {
    }
    return os_error(err);
  }
  if (close(owned.release()) != 0) return os_error(errno);
  return {};
}

base::Status create_dir(const std::string& root, const std::string& path) {
  BASE_TRY(abs, resolve_for_write(root, path));
  BASE_TRY(anchor, open_anchor(root));
  if (int err = base::make_dirs_beneath(anchor.fd.get(), anchor.below(abs))) return below_error(err, path);
  return {};
}

base::Status delete_file(const std::string& root, const std::string& path) {
  if (path.empty() || path == "." || path == "./") return base::Err("cannot delete workspace root");
  BASE_TRY(croot, canonical_root(root));
  // A link goes as itself, wherever it points (or whether it points anywhere at all): a link
  // to the root itself (`self -> .`) included.
  if (!file_name(path).empty()) {
    auto entry = open_holder(root, path);
    struct stat st;
    if (entry && entry->abs() != croot && fstatat(entry->fd.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      if (unlinkat(entry->fd.get(), entry->name.c_str(), 0) != 0) return below_error(errno, path);
      return {};
    }
  }
  // A path that resolves to the root is refused.
  auto resolved = resolve_inside(root, path);
  if (resolved && *resolved == croot) return base::Err("cannot delete workspace root");
  BASE_TRY(entry, open_entry(root, path));
  if (entry.abs() == croot || !is_within(croot, entry.dir)) return base::Err("cannot delete workspace root");
  if (int err = remove_entry_at(entry.fd.get(), entry.name)) return below_error(err, path);
  return {};
}

base::Status rename_file(const std::string& root, const std::string& from, const std::string& to) {
  BASE_TRY(src, open_entry(root, from));
  struct stat st;
  if (fstatat(src.fd.get(), src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  BASE_TRY(dst, resolve_for_write(root, to));
  // Refused before any folder on the way is made: the rename itself would fail after.
  if (S_ISDIR(st.st_mode) && is_within(src.abs(), dst)) return base::Err("cannot move a folder into itself");
  if (lstat(dst.c_str(), &st) == 0) return exists_error(to);
  BASE_TRY(spot, write_spot(root, to));
  int err = rename_no_replace_at(src.fd.get(), src.name, spot.dir.get(), spot.name);
  return rename_status(err, to);
}

base::Status rename_status(int err, const std::string& to) {
  if (err == 0) return {};
  if (err == EEXIST) return exists_error(to);
  // From the rename itself, EXDEV means another file system (a mount point on the way), not
  // a path that left the workspace.
  if (err == EXDEV) return os_error(err);
  return below_error(err, to);
}

}  // namespace fscmd
