/*
 * Turns a path given as text into a resolved path or an open descriptor, refusing results outside
 * a root folder. The root is resolved first, the text is joined to it, links are followed, and the
 * outcome is compared with the root as text, which means something only once both sides are
 * resolved or normalised. Functions that return descriptors go on from there: they open the root
 * as an Anchor and reach the entry from it by the part of the path below the root. Paths too long
 * for one system call are walked folder by folder instead.
 */
#include "fscmd/confine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/utf8.h"
#include "fscmd/os_error.h"

namespace fscmd {

namespace {

constexpr const char* kNulText = "file name contained an unexpected NUL byte";

std::vector<std::string> split(const std::string& path);

// Resolves an absolute path of any length as realpath does, a component at a time from open
// folders: a tree the walker lists deeper than a path can name is still reached. 0 or the
// errno; with `fd`, the final entry when it is a folder.
int resolve_by_steps(const std::string& path, std::string& out, base::Fd* last_dir = nullptr) {
  std::vector<std::string> todo = split(path);
  std::reverse(todo.begin(), todo.end());  // taken from the back
  std::string resolved;
  base::Fd cur(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return errno;
  int links = 0;
  bool is_dir = true;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    // Tested before "." is skipped, so "/f/." fails for a plain file f just as "/f/x" does.
    if (!is_dir) return ENOTDIR;
    if (name == ".") continue;
    if (name == "..") {
      // "/a/b" becomes "/a", and "/a" becomes "", which stands for the root. At the root ".."
      // changes neither the text nor the folder, so `resolved` and `cur` keep naming the same
      // place.
      if (!resolved.empty()) resolved.resize(resolved.rfind('/'));
      int up = openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) return errno;
      cur = base::Fd(up);
      continue;
    }
    struct stat st;
    if (fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      // Counted over the whole path: the 41st link ends the walk, so links that point at each
      // other cannot keep it going.
      if (++links > 40) return ELOOP;
      std::string target(PATH_MAX, '\0');
      ssize_t n = readlinkat(cur.get(), name.c_str(), target.data(), target.size());
      if (n < 0) return errno;
      target.resize(static_cast<std::size_t>(n));
      std::vector<std::string> more = split(target);
      // Pushed in reverse, so the target's first piece is taken next and the rest of the path
      // after its last. For "/a/l/x" with l -> "../b" the pieces still to take are "..", "b", "x",
      // giving "/b/x".
      todo.insert(todo.end(), more.rbegin(), more.rend());
      // `cur` is still the folder holding the link, which is where a relative target starts; an
      // absolute one starts over from the root.
      if (!target.empty() && target[0] == '/') {
        resolved.clear();
        int top = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return errno;
        cur = base::Fd(top);
      }
      continue;
    }
    resolved += "/" + name;
    is_dir = S_ISDIR(st.st_mode);
    if (is_dir) {
      // O_NOFOLLOW with O_DIRECTORY makes this fail if the name became a link after fstatat saw a
      // folder.
      int next = openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return errno;
      cur = base::Fd(next);
    }
  }
  out = resolved.empty() ? "/" : resolved;
  // When the final entry is not a folder, `cur` is still its parent, so `last_dir` is left as it
  // was; stat_any turns that into ENOTDIR.
  if (last_dir && is_dir) *last_dir = std::move(cur);
  return 0;
}

base::Result<std::string> real_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return base::Err(kNulText);
  char* resolved = realpath(path.empty() ? "" : path.c_str(), nullptr);
  if (!resolved) {
    int err = errno;
    // Too long for the system to take whole: taken in steps (an absolute path only; every path
    // resolved here is).
    std::string out;
    if (err != ENAMETOOLONG || path.empty() || path[0] != '/') return os_error(err);
    if (int step_err = resolve_by_steps(path, out)) return os_error(step_err);
    return out;
  }
  std::string out(resolved);
  free(resolved);
  return out;
}

// stat or lstat of an absolute path of any length.
int stat_any(const std::string& path, struct stat& st, bool follow) {
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  // PATH_MAX counts the closing NUL, so the longest text one call takes is PATH_MAX - 1 bytes.
  if (path.size() < PATH_MAX) return fstatat(AT_FDCWD, path.c_str(), &st, flags) == 0 ? 0 : errno;
  std::string name = file_name(path);
  if (name.empty()) name = ".";
  std::string holder;
  base::Fd dir;
  if (int err = resolve_by_steps(parent_path(path), holder, &dir)) return err;
  if (dir.get() < 0) return ENOTDIR;
  return fstatat(dir.get(), name.c_str(), &st, flags) == 0 ? 0 : errno;
}

base::Err escapes(const std::string& path) { return base::Err("path escapes workspace: " + path); }

// An absolute path replaces the root rather than going below it, so the result may lie anywhere
// until is_within has been applied.
std::string joined(const std::string& croot, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (path.empty()) return croot;
  return join_path(croot, path);
}

// Empty pieces are dropped: "/a//b/" gives "a" and "b".
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

std::string assemble(const std::vector<std::string>& parts, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

}  // namespace

std::string join_path(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string parent_path(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_name(const std::string& path) {
  std::string p = path;
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) {
      p.resize(p.size() - 2);
      continue;
    }
    break;
  }
  std::size_t slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return "";
  return name;
}

// The byte after the prefix decides: for "/ws", "/ws/a" is inside and "/wsx" is not. Only text is
// compared, so "/ws/../x" would pass; hand in resolved or normalised paths, and a `dir` that is
// not empty.
bool is_within(const std::string& dir, const std::string& path) {
  if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  if (path.size() == dir.size()) return true;
  return dir.back() == '/' || path[dir.size()] == '/';
}

base::Result<std::string> canonical_root(const std::string& root) { return real_path(root); }

base::Result<std::string> resolve_inside(const std::string& root, const std::string& path) {
  BASE_TRY(croot, canonical_root(root));
  if (path.find('\0') != std::string::npos) return base::Err(kNulText);
  BASE_TRY(resolved, real_path(joined(croot, path)));
  if (!is_within(croot, resolved)) return escapes(path);
  return resolved;
}

base::Result<std::string> resolve_for_write(const std::string& root, const std::string& path) {
  BASE_TRY(croot, canonical_root(root));
  if (path.find('\0') != std::string::npos) return base::Err(kNulText);
  // Normalise by text: "." dropped, ".." removes the name before it.
  std::vector<std::string> parts;
  for (std::string& part : split(joined(croot, path))) {
    if (part == ".") continue;
    // A ".." with nothing left to remove is kept, so "/ws/../../x" becomes "/../x" and fails the
    // check against "/ws" below.
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string normalised = assemble(parts, parts.size());
  if (!is_within(croot, normalised)) return escapes(path);

  std::size_t existing = parts.size();
  struct stat st;
  // Follows links, so a dangling link counts as missing, as does a part whose stat fails for
  // another reason.
  auto exists = [&](std::size_t n) { return stat_any(assemble(parts, n), st, true) == 0; };
  if (normalised.size() < PATH_MAX) {
    while (existing > 0 && !exists(existing)) --existing;
  } else {
    // Each look costs a step per level here: the longest existing part is found by halves.
    std::size_t lo = 0, hi = parts.size();
    // The first `lo` parts are known to exist (none of them is "/"), and more than `hi` do not.
    // `mid` rounds up so that `lo = mid` always advances. With 3 of 5 existing: mid 3 gives lo 3,
    // mid 4 gives hi 3, done.
    while (lo < hi) {
      std::size_t mid = lo + (hi - lo + 1) / 2;
      if (exists(mid)) lo = mid;
      else hi = mid - 1;
    }
    existing = lo;
  }
  if (existing < parts.size()) {
    std::string next = assemble(parts, existing + 1);
    // This look does not follow, which tells a dangling link from a name that is free.
    if (stat_any(next, st, false) == 0 && S_ISLNK(st.st_mode)) return escapes(path);
  }
  // The earlier check saw only text; a link among the existing parts can still lead outside, so
  // the resolved form is checked again.
  BASE_TRY(resolved, real_path(assemble(parts, existing)));
  if (!is_within(croot, resolved)) return escapes(path);
  const bool long_already = resolved.size() >= PATH_MAX;
  for (std::size_t i = existing; i < parts.size(); ++i) {
    // A name or a path the system cannot take is refused now, before a caller creates the
    // folders on the way to it.
    if (parts[i].size() > NAME_MAX) return os_error(ENAMETOOLONG);
    resolved = join_path(resolved, parts[i]);
  }
  // No command makes a path too long for the system; where the tree already is that deep (the
  // walk lists it), its entries are opened in steps like any other.
  if (existing < parts.size() && !long_already && resolved.size() >= PATH_MAX) return os_error(ENAMETOOLONG);
  return resolved;
}

// Cuts by length alone, so `abs` must already be within `croot`: "/ws/a/b" under "/ws" gives
// "a/b".
std::string Anchor::below(const std::string& abs) const {
  if (abs.size() <= croot.size()) return "";
  return abs.substr(croot == "/" ? 1 : croot.size() + 1);
}

base::Result<Anchor> open_anchor(const std::string& root) {
  BASE_TRY(croot, canonical_root(root));
  int fd = open(croot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return Anchor{std::move(croot), base::Fd(fd)};
}

base::Err below_error(int err, const std::string& shown) {
  if (err == ELOOP || err == EXDEV) return escapes(shown);
  if (err == base::kNotRegularFile) return base::Err("not a regular file: " + shown);
  return os_error(err);
}

base::Result<base::Fd> open_resolved(const Anchor& a, const std::string& abs, int flags, const std::string& shown) {
  if (!is_within(a.croot, abs)) return escapes(shown);
  base::Fd fd;
  if (int err = base::open_beneath(a.fd.get(), a.below(abs), flags, 0666, fd)) return below_error(err, shown);
  return fd;
}

base::Result<base::Fd> open_inside(const std::string& root, const std::string& path, int flags) {
  BASE_TRY(a, open_anchor(root));
  if (path.find('\0') != std::string::npos) return base::Err(kNulText);
  // Not checked here: open_resolved compares the result with the root before it opens anything.
  BASE_TRY(abs, real_path(joined(a.croot, path)));
  return open_resolved(a, abs, flags, path);
}

std::string Holder::abs() const { return join_path(dir, name); }

base::Result<Holder> open_holder(const std::string& root, const std::string& path) {
  BASE_TRY(a, open_anchor(root));
  if (path.find('\0') != std::string::npos) return base::Err(kNulText);
  std::string name = file_name(path);
  if (name.empty()) return base::Err("");
  // The path without its trailing "/" and "/." pieces, then its holding folder.
  std::string trimmed = path;
  // Has to strip what file_name strips: parent_path("a/b/") is "a/b", which would make the entry
  // its own holder.
  for (;;) {
    if (trimmed.size() > 1 && trimmed.back() == '/') {
      trimmed.pop_back();
    } else if (trimmed.size() > 2 && trimmed.compare(trimmed.size() - 2, 2, "/.") == 0) {
      trimmed.resize(trimmed.size() - 2);
    } else {
      break;
    }
  }
  // Joined first, so that a bare "f" has the root as its holder. The root's own absolute path gets
  // the folder above it and is refused below.
  std::string holder_path = parent_path(joined(a.croot, trimmed));
  BASE_TRY(dir, real_path(holder_path));
  if (!is_within(a.croot, dir)) return escapes(path);
  BASE_TRY(fd, open_resolved(a, dir, O_PATH | O_DIRECTORY, path));
  return Holder{std::move(a), std::move(dir), std::move(fd), std::move(name)};
}

base::Result<Holder> open_entry(const std::string& root, const std::string& path) {
  if (!file_name(path).empty()) return open_holder(root, path);
  // With root "/ws", "a/b/.." resolves to "/ws/a", which is then opened as the name "a" in "/ws".
  BASE_TRY(resolved, resolve_inside(root, path));
  return open_holder(root, resolved);
}

base::Result<std::string> relative_form(const std::string& croot, const std::string& abs) {
  if (!is_within(croot, abs)) return base::Err("prefix not found");
  std::size_t cut = croot.size();
  // Under "/ws" the separator is skipped too; under "/" it is already part of the root, and the
  // cut stays at 1.
  if (cut < abs.size() && abs[cut] == '/') ++cut;
  return display_path(abs.substr(cut));
}

std::string display_path(const std::string& raw) { return base::path_text(raw); }

}  // namespace fscmd
