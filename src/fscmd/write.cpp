#include "fscmd/write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "fscmd/confine.h"
#include "fscmd/os_error.h"

namespace fscmd {

namespace {

base::Err exists_error(const std::string& shown) { return base::Err("destination already exists: " + shown); }

base::Status make_parent(const std::string& abs) {
  std::string parent = parent_path(abs);
  if (parent.empty()) return {};
  return make_dirs(parent);
}

base::Status write_to(const std::string& abs, int flags, const std::string& content, const std::string& shown) {
  int fd = open(abs.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == EEXIST && (flags & O_EXCL) && shown.size()) return exists_error(shown);
    return os_error(errno);
  }
  int err = write_all(fd, content);
  if (close(fd) != 0 && err == 0) err = errno;
  if (err) return os_error(err);
  return {};
}

}  // namespace

int write_all(int fd, const std::string& data) {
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

int rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the flag (or a folder moved into itself, which fails again below):
  // the best remaining guard is a check just before the rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

base::Status write_file(const std::string& root, const std::string& path, const std::string& content,
                        bool create_new) {
  BASE_TRY(abs, resolve_for_write(root, path));
  BASE_CHECK(make_parent(abs));
  return write_to(abs, create_new ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC, content, path);
}

base::Status write_file_atomic(const std::string& root, const std::string& path, const std::string& content) {
  BASE_TRY(abs, resolve_for_write(root, path));
  BASE_TRY(croot, canonical_root(root));
  // The root's temporary file would lie beside the workspace, outside it.
  if (abs == croot || file_name(abs).empty()) return base::Err("invalid path: " + path);
  BASE_CHECK(make_parent(abs));
  std::string tmp = abs + ".tmp";
  // O_NOFOLLOW: a link planted under the temporary name must not carry the write elsewhere.
  BASE_CHECK(write_to(tmp, O_CREAT | O_TRUNC | O_NOFOLLOW, content, ""));
  if (rename(tmp.c_str(), abs.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return os_error(err);
  }
  return {};
}

base::Status append_file(const std::string& root, const std::string& path, const std::string& content) {
  BASE_TRY(abs, resolve_for_write(root, path));
  BASE_CHECK(make_parent(abs));
  return write_to(abs, O_CREAT | O_APPEND, content, "");
}

base::Status create_dir(const std::string& root, const std::string& path) {
  BASE_TRY(abs, resolve_for_write(root, path));
  return make_dirs(abs);
}

base::Status delete_file(const std::string& root, const std::string& path) {
  if (path.empty() || path == "." || path == "./") return base::Err("cannot delete workspace root");
  BASE_TRY(resolved, resolve_inside(root, path));
  BASE_TRY(croot, canonical_root(root));
  if (resolved == croot) return base::Err("cannot delete workspace root");
  std::string name = file_name(path);
  struct stat st;
  if (!name.empty()) {
    // Look at the named entry itself: a link goes, what it points to stays.
    std::string trimmed = path;
    for (;;) {
      if (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
      } else if (trimmed.size() > 2 && trimmed.compare(trimmed.size() - 2, 2, "/.") == 0) {
        trimmed.resize(trimmed.size() - 2);
      } else {
        break;
      }
    }
    BASE_TRY(holder, resolve_inside(root, parent_path(trimmed)));
    std::string entry = join_path(holder, name);
    if (lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (unlink(entry.c_str()) != 0) return os_error(errno);
      return {};
    }
  }
  if (lstat(resolved.c_str(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    std::filesystem::remove_all(resolved, ec);
    if (ec) return os_error(ec.value());
    return {};
  }
  if (unlink(resolved.c_str()) != 0) return os_error(errno);
  return {};
}

base::Status rename_file(const std::string& root, const std::string& from, const std::string& to) {
  BASE_TRY(src, resolve_inside(root, from));
  BASE_TRY(dst, resolve_for_write(root, to));
  struct stat st;
  if (stat(dst.c_str(), &st) == 0) return exists_error(to);
  BASE_CHECK(make_parent(dst));
  int err = rename_no_replace(src, dst);
  if (err == EEXIST) return exists_error(to);
  if (err) return os_error(err);
  return {};
}

}  // namespace fscmd
