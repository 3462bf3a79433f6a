#include "fscmd/copy_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "fscmd/confine.h"
#include "fscmd/os_error.h"
#include "fscmd/write.h"

namespace fscmd {

namespace {

constexpr int kPlacementAttempts = 100;

bool taken(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Copies a regular file's contents and permission bits to a new file; EEXIST when `dst`
// exists. Returns 0, an errno, or -1 when the source is not a regular file.
int copy_file_exclusive(const std::string& src, const std::string& dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return errno;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : -1;
    close(in);
    return err;
  }
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    close(in);
    return err;
  }
  int err = 0;
  for (;;) {
    ssize_t n = sendfile(out, in, nullptr, 1 << 30);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
  }
  if (!err && fchmod(out, st.st_mode & 07777) != 0) err = errno;
  close(in);
  if (close(out) != 0 && !err) err = errno;
  return err;
}

std::string copy_error_text(int err) {
  if (err == -1) return "the source path is neither a regular file nor a symlink to a regular file";
  return os_error_text(err);
}

int copy_link(const std::string& src, const std::string& dst) {
  std::string target(4096, '\0');
  for (;;) {
    ssize_t n = readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  return symlink(target.c_str(), dst.c_str()) == 0 ? 0 : errno;
}

// Creates a new entry under a free name in `dir`: `create` returns 0, EEXIST (the name was
// taken meanwhile: try the next one) or a failure. The new path, or the failure's errno/text.
base::Result<std::string> place(const std::string& dir, const std::string& name,
                                const std::function<base::Result<int>(const std::string&)>& create) {
  for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
    std::string target = unique_path_in_dir(dir, name);
    BASE_TRY(err, create(target));
    if (err == 0) return target;
    if (err != EEXIST) return base::Err(copy_error_text(err));
  }
  return os_error(EEXIST);
}

// Copies a file or a whole folder (never through a link) to a new target created exclusively.
base::Result<int> copy_any(const std::string& src, bool is_dir, const std::string& target) {
  if (!is_dir) return copy_file_exclusive(src, target);
  if (mkdir(target.c_str(), 0777) != 0) return errno;
  BASE_CHECK(copy_dir_recursive(src, target));
  return 0;
}

base::Result<std::string> destination_folder(const std::string& root, const std::string& key) {
  std::string dest;
  if (key.empty() || key == ".") {
    BASE_TRY(croot, canonical_root(root));
    dest = croot;
  } else {
    BASE_TRY(resolved, resolve_inside(root, key));
    dest = resolved;
  }
  struct stat st;
  if (stat(dest.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return base::Err("destination is not a directory: " + key);
  return dest;
}

}  // namespace

std::string unique_path_in_dir(const std::string& dir, const std::string& name) {
  std::string first = join_path(dir, name);
  if (!taken(first)) return first;
  std::size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::string candidate = join_path(dir, stem + " copy" + ext);
  for (uint64_t n = 2; taken(candidate); ++n) candidate = join_path(dir, stem + " copy " + std::to_string(n) + ext);
  return candidate;
}

base::Status copy_dir_recursive(const std::string& src, const std::string& dst) {
  BASE_CHECK(make_dirs(dst));
  DIR* dir = opendir(src.c_str());
  if (!dir) return os_error(errno);
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  for (const std::string& name : names) {
    std::string from = join_path(src, name), to = join_path(dst, name);
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return os_error(errno);
    int err = 0;
    if (S_ISLNK(st.st_mode)) {
      err = copy_link(from, to);
    } else if (S_ISDIR(st.st_mode)) {
      BASE_CHECK(copy_dir_recursive(from, to));
    } else {
      err = copy_file_exclusive(from, to);
    }
    if (err) return base::Err(copy_error_text(err));
  }
  return {};
}

base::Result<std::string> copy_entry(const std::string& root, const std::string& from, const std::string& to_dir) {
  BASE_TRY(src, resolve_inside(root, from));
  BASE_TRY(dest, destination_folder(root, to_dir));
  struct stat st;
  if (stat(src.c_str(), &st) != 0) return os_error(errno);
  bool is_dir = S_ISDIR(st.st_mode);
  if (is_dir && is_within(src, dest)) return base::Err("cannot copy a folder into itself");
  std::string name = display_path(file_name(src));
  if (name.empty()) return base::Err("cannot determine file name");
  BASE_TRY(target, place(dest, name, [&](const std::string& t) { return copy_any(src, is_dir, t); }));
  BASE_TRY(croot, canonical_root(root));
  return relative_form(croot, target);
}

base::Result<std::vector<std::string>> move_entries(const std::string& root, const std::vector<std::string>& sources,
                                                    const std::string& dest_dir) {
  std::vector<std::string> out;
  if (sources.empty()) return out;
  BASE_TRY(croot, canonical_root(root));
  BASE_TRY(dest, destination_folder(root, dest_dir));
  struct Source {
    std::string resolved, name, parent;
    bool is_dir;
  };
  std::vector<Source> checked;
  for (const std::string& s : sources) {
    if (s.empty() || s == "." || s == "./") return base::Err("cannot move the workspace root");
    BASE_TRY(resolved, resolve_inside(root, s));
    if (resolved == croot) return base::Err("cannot move the workspace root");
    struct stat st;
    if (stat(resolved.c_str(), &st) != 0) return os_error(errno);
    bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir && is_within(resolved, dest)) return base::Err("cannot move a folder into itself");
    std::string name = file_name(resolved);
    if (name.empty()) return base::Err("cannot determine file name: " + s);
    std::string parent = parent_path(resolved);
    if (parent.empty()) return base::Err("cannot determine parent directory: " + s);
    checked.push_back({resolved, name, parent, is_dir});
  }
  for (const Source& a : checked) {
    for (const Source& b : checked) {
      if (a.is_dir && a.resolved != b.resolved && is_within(a.resolved, b.resolved))
        return base::Err("cannot move a folder and its descendant in the same batch");
    }
  }
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const Source& s = checked[i];
    if (s.parent == dest) {
      out.push_back(sources[i]);
      continue;
    }
    std::string target;
    int err = EEXIST;
    for (int attempt = 0; attempt < kPlacementAttempts && err == EEXIST; ++attempt) {
      target = unique_path_in_dir(dest, s.name);
      err = rename_no_replace(s.resolved, target);
    }
    if (err) return base::Err(sources[i] + " -> " + target + ": " + os_error_text(err));
    BASE_TRY(rel, relative_form(croot, target));
    out.push_back(std::move(rel));
  }
  return out;
}

base::Result<std::vector<std::string>> import_entries(const std::string& root,
                                                      const std::vector<std::string>& sources,
                                                      const std::string& dest_dir) {
  std::vector<std::string> out;
  if (sources.empty()) return out;
  BASE_TRY(croot, canonical_root(root));
  BASE_TRY(dest, destination_folder(root, dest_dir));
  auto fail = [](const std::string& s, const std::string& text) { return base::Err(s + ": " + text); };
  std::vector<std::string> names;
  for (const std::string& s : sources) {
    if (s.find('\0') != std::string::npos) return fail(s, "file name contained an unexpected NUL byte");
    struct stat st;
    if (lstat(s.c_str(), &st) != 0) return fail(s, os_error_text(errno));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return base::Err("unsupported filesystem entry: " + s);
    char* resolved = realpath(s.c_str(), nullptr);
    if (!resolved) return fail(s, os_error_text(errno));
    std::string real(resolved);
    free(resolved);
    if (stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && is_within(real, dest))
      return base::Err("cannot import a folder into itself");
    std::string name = file_name(s);
    if (name.empty()) return base::Err("cannot determine file name: " + s);
    names.push_back(std::move(name));
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& s = sources[i];
    auto create = [&](const std::string& target) -> base::Result<int> {
      struct stat st;
      if (lstat(s.c_str(), &st) != 0) return fail(s, os_error_text(errno));
      if (S_ISLNK(st.st_mode)) {
        int err = copy_link(s, target);
        if (err != 0 && err != EEXIST) return fail(s, os_error_text(err));
        return err;
      }
      if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
        auto r = copy_any(s, S_ISDIR(st.st_mode), target);
        if (!r) return fail(s, r.error());
        if (*r != 0 && *r != EEXIST) return fail(s, copy_error_text(*r));
        return *r;
      }
      return fail(s, "unsupported filesystem entry");
    };
    BASE_TRY(target, place(dest, names[i], create));
    BASE_TRY(rel, relative_form(croot, target));
    out.push_back(std::move(rel));
  }
  return out;
}

}  // namespace fscmd
