#include "fscmd/copy_move.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <unordered_map>

#include "fscmd/confine.h"
#include "fscmd/folder_chain.h"
#include "fscmd/os_error.h"
#include "fscmd/write.h"

namespace fscmd {

// Every entry is read and created relative to an open folder, never followed: a link is copied as
// a link, and a folder swapped for a link while a copy runs fails the copy instead of leading it
// elsewhere. Sources outside the workspace (imports) are named by their absolute path with
// AT_FDCWD.

namespace {

constexpr int kPlacementAttempts = 100;

bool taken_at(int dir, const std::string& name) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The first free name of the copy series in `dir`.
std::string unique_name_at(int dir, const std::string& name) {
  if (!taken_at(dir, name)) return name;
  std::size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::string candidate = stem + " copy" + ext;
  for (uint64_t n = 2; taken_at(dir, candidate); ++n) candidate = stem + " copy " + std::to_string(n) + ext;
  return candidate;
}

// Copies a regular file's contents and permission bits to a new file; EEXIST when the target
// exists. Returns 0, an errno, or -1 when the source is not a regular file.
int copy_file_at(int sdir, const std::string& sname, int ddir, const std::string& dname) {
  int in = openat(sdir, sname.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  // A link, or a socket swapped in since the entry was looked at (ENXIO).
  if (in < 0) return errno == ELOOP || errno == ENXIO ? -1 : errno;
  base::Fd src(in);
  struct stat st;
  if (fstat(in, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return -1;
  int out = openat(ddir, dname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, st.st_mode & 07777);
  if (out < 0) return errno;
  base::Fd dst(out);
  base::QuietSizeLimit quiet;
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
  if (close(dst.release()) != 0 && !err) err = errno;
  return err;
}

std::string copy_error_text(int err) {
  if (err == -1) return "the source path is neither a regular file nor a symlink to a regular file";
  return os_error_text(err);
}

int copy_link_at(int sdir, const std::string& sname, int ddir, const std::string& dname) {
  std::string target(4096, '\0');
  for (;;) {
    ssize_t n = readlinkat(sdir, sname.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  return symlinkat(target.c_str(), ddir, dname.c_str()) == 0 ? 0 : errno;
}

// What an entry that cannot be copied is, for the message naming it.
const char* kind_text(mode_t mode) {
  if (S_ISFIFO(mode)) return "cannot copy a named pipe";
  if (S_ISSOCK(mode)) return "cannot copy a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "cannot copy a device";
  return "unsupported filesystem entry";
}

// Copies the contents of the folder `sname` of `sdir` into the new folder `dname` of `ddir`,
// each entry as what it is itself. The folders are walked with a loop and a bounded number of
// open descriptors, so any depth copies whole. A failure names the entry, below `shown`.
base::Status copy_contents_at(int sdir, const std::string& sname, int ddir, const std::string& dname,
                              const std::string& shown) {
  FolderChain from(sdir), to(ddir);
  std::vector<std::vector<std::string>> pending;  // per level: names still to copy, last first
  auto entry_text = [&](const std::string& n) {
    std::string inner = from.depth() > 1 ? from.path(1) + "/" + n : n;
    return (shown.empty() ? inner : join_path(shown, inner)) + ": ";
  };
  auto fail = [&](const std::string& n, int err) { return base::Err(entry_text(n) + copy_error_text(err)); };
  auto enter = [&](const std::string& s, const std::string& d) -> int {
    if (int err = from.enter(s)) return err;
    if (int err = to.enter(d)) return err;
    int err = 0;
    int fd = from.current(err);
    if (fd < 0) return err;
    pending.emplace_back();
    if ((err = list_names(fd, pending.back())) != 0) return err;
    std::reverse(pending.back().begin(), pending.back().end());
    return 0;
  };
  if (int err = enter(sname, dname)) return os_error(err);
  while (!pending.empty()) {
    if (pending.back().empty()) {
      pending.pop_back();
      from.leave();
      to.leave();
      continue;
    }
    std::string n = std::move(pending.back().back());
    pending.back().pop_back();
    int err = 0;
    int sfd = from.current(err);
    int dfd = sfd < 0 ? -1 : to.current(err);
    if (dfd < 0) return fail(n, err);
    struct stat st;
    if (fstatat(sfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(n, errno);
    if (S_ISLNK(st.st_mode)) {
      err = copy_link_at(sfd, n, dfd, n);
    } else if (S_ISDIR(st.st_mode)) {
      if (mkdirat(dfd, n.c_str(), 0777) != 0) return fail(n, errno);
      std::string where = entry_text(n);
      if ((err = enter(n, n)) != 0) return base::Err(where + copy_error_text(err));
    } else if (S_ISREG(st.st_mode)) {
      err = copy_file_at(sfd, n, dfd, n);
    } else {
      return base::Err(entry_text(n) + kind_text(st.st_mode));
    }
    if (err) return fail(n, err);
  }
  return {};
}

// Copies the entry `sname` of `sdir` to the new name `dname` in `ddir` as what it is itself: a
// link as a link, a folder with its contents, anything else as a file. 0, EEXIST when the name
// was taken (try the next one), another errno or -1; a failure inside a folder as its text,
// naming the entry below `shown`.
base::Result<int> copy_entry_at(int sdir, const std::string& sname, int ddir, const std::string& dname,
                                const std::string& shown) {
  struct stat st;
  if (fstatat(sdir, sname.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return copy_link_at(sdir, sname, ddir, dname);
  if (!S_ISDIR(st.st_mode)) return copy_file_at(sdir, sname, ddir, dname);
  if (mkdirat(ddir, dname.c_str(), 0777) != 0) return errno;
  BASE_CHECK(copy_contents_at(sdir, sname, ddir, dname, shown));
  return 0;
}

// Creates a new entry under a free name in the open folder `dir`: `create` returns 0, EEXIST
// (the name was taken meanwhile: try the next one) or a failure. The new name, or the failure.
base::Result<std::string> place(int dir, const std::string& name,
                                const std::function<base::Result<int>(const std::string&)>& create) {
  for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
    std::string target = unique_name_at(dir, name);
    BASE_TRY(err, create(target));
    if (err == 0) return target;
    if (err != EEXIST) return base::Err(copy_error_text(err));
  }
  return os_error(EEXIST);
}

// The destination folder: resolved, checked, and opened below the root.
struct Destination {
  Anchor anchor;
  std::string abs;
  base::Fd fd;
};

base::Result<Destination> destination_folder(const std::string& root, const std::string& key) {
  BASE_TRY(anchor, open_anchor(root));
  std::string dest;
  if (key.empty() || key == ".") {
    dest = anchor.croot;
  } else {
    BASE_TRY(resolved, resolve_inside(root, key));
    dest = resolved;
  }
  struct stat st;
  if (stat(dest.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return base::Err("destination is not a directory: " + key);
  BASE_TRY(fd, open_resolved(anchor, dest, O_PATH | O_DIRECTORY, key));
  return Destination{std::move(anchor), std::move(dest), std::move(fd)};
}

// The entry a source path names, not followed (a link is the link), with its own metadata.
struct Entry {
  Holder holder;
  struct stat st;
  bool is_dir() const { return S_ISDIR(st.st_mode); }
};

// `root_text` is the refusal when the path names the workspace root itself.
base::Result<Entry> source_entry(const std::string& root, const std::string& path, const char* root_text) {
  BASE_TRY(croot, canonical_root(root));
  // A link is an entry of its own, wherever it points: `self -> .` moves as a link.
  if (!file_name(path).empty()) {
    auto holder = open_holder(root, path);
    if (holder && holder->abs() != croot) {
      Entry e{std::move(*holder), {}};
      if (fstatat(e.holder.fd.get(), e.holder.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(e.st.st_mode))
        return e;
    }
  }
  auto resolved = resolve_inside(root, path);
  if (resolved && *resolved == croot) return base::Err(root_text);
  BASE_TRY(holder, open_entry(root, path));
  Entry e{std::move(holder), {}};
  if (fstatat(e.holder.fd.get(), e.holder.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  return e;
}

}  // namespace

std::string unique_path_in_dir(const std::string& dir, const std::string& name) {
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return join_path(dir, name);
  base::Fd owned(fd);
  return join_path(dir, unique_name_at(fd, name));
}

base::Status copy_dir_recursive(const std::string& src, const std::string& dst) {
  BASE_CHECK(make_dirs(dst));
  // The contents go into the folder that exists now: copied as the entry "." of itself.
  int fd = open(dst.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  base::Fd owned(fd);
  return copy_contents_at(AT_FDCWD, src, fd, ".", src);
}

base::Result<std::string> copy_entry(const std::string& root, const std::string& from, const std::string& to_dir) {
  BASE_TRY(src, source_entry(root, from, "cannot copy a folder into itself"));
  BASE_TRY(dest, destination_folder(root, to_dir));
  bool is_dir = src.is_dir();
  if (is_dir && is_within(src.holder.abs(), dest.abs)) return base::Err("cannot copy a folder into itself");
  // The name's own bytes: a copy of a name that is not UTF-8 keeps that name.
  const std::string& name = src.holder.name;
  if (name.empty()) return base::Err("cannot determine file name");
  BASE_TRY(target, place(dest.fd.get(), name, [&](const std::string& t) {
             return copy_entry_at(src.holder.fd.get(), src.holder.name, dest.fd.get(), t, from);
           }));
  return relative_form(dest.anchor.croot, join_path(dest.abs, target));
}

base::Result<std::vector<std::string>> move_entries(const std::string& root, const std::vector<std::string>& sources,
                                                    const std::string& dest_dir) {
  std::vector<std::string> out;
  if (sources.empty()) return out;
  BASE_TRY(croot, canonical_root(root));
  BASE_TRY(dest, destination_folder(root, dest_dir));
  // What was checked, by name: a batch of thousands holds no descriptor per source (each is
  // opened again, below the root, when its turn comes).
  struct Checked {
    std::string dir;
    std::string name;
    bool is_dir;
    std::string abs() const { return join_path(dir, name); }
  };
  std::vector<Checked> checked;
  // The same entry named twice (or by two spellings) is one move; its later mentions get the
  // result of the first.
  std::vector<std::size_t> first_of;
  std::unordered_map<std::string, std::size_t> index_of;
  for (const std::string& s : sources) {
    if (s.empty() || s == "." || s == "./") return base::Err("cannot move the workspace root");
    BASE_TRY(e, source_entry(root, s, "cannot move the workspace root"));
    if (e.is_dir() && is_within(e.holder.abs(), dest.abs)) return base::Err("cannot move a folder into itself");
    if (e.holder.name.empty()) return base::Err("cannot determine file name: " + s);
    Checked c{e.holder.dir, e.holder.name, e.is_dir()};
    std::size_t same = index_of.emplace(c.abs(), checked.size()).first->second;
    first_of.push_back(same);
    if (same == checked.size()) checked.push_back(std::move(c));
  }
  for (const Checked& a : checked) {
    for (const Checked& b : checked) {
      if (a.is_dir && a.abs() != b.abs() && is_within(a.abs(), b.abs()))
        return base::Err("cannot move a folder and its descendant in the same batch");
    }
  }
  std::vector<std::string> moved(checked.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (first_of[i] < next) {
      out.push_back(moved[first_of[i]]);
      continue;
    }
    const Checked& s = checked[next];
    if (s.dir == dest.abs) {
      moved[next++] = sources[i];
      out.push_back(sources[i]);
      continue;
    }
    BASE_TRY(from, open_resolved(dest.anchor, s.dir, O_PATH | O_DIRECTORY, sources[i]));
    std::string target;
    int err = EEXIST;
    for (int attempt = 0; attempt < kPlacementAttempts && err == EEXIST; ++attempt) {
      target = unique_name_at(dest.fd.get(), s.name);
      err = rename_no_replace_at(from.get(), s.name, dest.fd.get(), target);
    }
    std::string full = join_path(dest.abs, target);
    if (err) return base::Err(sources[i] + " -> " + full + ": " + os_error_text(err));
    BASE_TRY(rel, relative_form(croot, full));
    moved[next++] = rel;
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
    // Read from wherever the process happens to be, a relative path would name anything.
    if (s.empty() || s[0] != '/') return fail(s, "not an absolute path");
    struct stat st;
    if (lstat(s.c_str(), &st) != 0) return fail(s, os_error_text(errno));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return base::Err("unsupported filesystem entry: " + s);
    char* resolved = realpath(s.c_str(), nullptr);
    if (!resolved) return fail(s, os_error_text(errno));
    std::string real(resolved);
    free(resolved);
    if (stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && is_within(real, dest.abs))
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
      if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
        // A failure inside a folder names its entry below `s` already.
        auto r = copy_entry_at(AT_FDCWD, s, dest.fd.get(), target, s);
        if (!r) return r.err();
        if (*r != 0 && *r != EEXIST) return fail(s, copy_error_text(*r));
        return *r;
      }
      return fail(s, "unsupported filesystem entry");
    };
    BASE_TRY(target, place(dest.fd.get(), names[i], create));
    BASE_TRY(rel, relative_form(croot, join_path(dest.abs, target)));
    out.push_back(std::move(rel));
  }
  return out;
}

}  // namespace fscmd
