#include "fswatch/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "base/beneath.h"

namespace fswatch {

namespace {

// Every kind of change of an entry counts; the kind itself is not reported.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string errno_text(int err) { return std::strerror(err); }

std::string limit_text() {
  std::string limit;
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  if (!(in >> limit)) limit = "unknown";
  return "too many folders to watch: the inotify watch limit is reached (fs.inotify.max_user_watches = " + limit +
         "); raise it, e.g. sysctl fs.inotify.max_user_watches=524288";
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir).push_back('/');
  out.append(name);
  return out;
}

bool is_at_or_below(const std::string& path, const std::string& dir) {
  if (dir.empty()) return true;
  return path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

base::Result<std::unique_ptr<Watcher>> Watcher::create() {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::Err(errno_text(errno));
  int stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    int err = errno;
    close(fd);
    return base::Err(errno_text(err));
  }
  return std::unique_ptr<Watcher>(new Watcher(fd, stop_fd));
}

Watcher::Watcher(int inotify_fd, int stop_fd) : inotify_fd_(inotify_fd), stop_fd_(stop_fd) {}

Watcher::~Watcher() {
  close(inotify_fd_);  // releases every watch at once
  close(stop_fd_);
  for (const Tree& t : trees_) {
    if (t.fd >= 0) close(t.fd);
  }
}

std::vector<std::string> Watcher::watched_paths() const {
  std::vector<std::string> out;
  for (const auto& [wd, dir] : dirs_) out.push_back(std::to_string(dir.tree) + ":" + dir.path);
  std::sort(out.begin(), out.end());
  return out;
}

std::string Watcher::take_error() {
  if (!limit_reached_ || limit_told_) return "";
  limit_told_ = true;
  return limit_text();
}

void Watcher::stop() {
  stopping_.store(true);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(stop_fd_, &one, sizeof one);
}

std::string Watcher::full_path(int tree, const std::string& rel) const {
  const std::string& root = trees_[tree].root;
  if (rel.empty()) return root;
  if (!root.empty() && root.back() == '/') return root + rel;
  return root + "/" + rel;
}

base::Result<int> Watcher::add_tree(const std::string& root, SkipFolder skip) {
  // The root alone may be reached through a link.
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Err(errno_text(errno));
  trees_.push_back(Tree{root, std::move(skip), fd, -1, "", true});
  int tree = static_cast<int>(trees_.size()) - 1;
  base::Status status = watch_folder(tree, "", nullptr, true);
  if (!status) {
    forget_below(tree, "");
    close(fd);
    trees_.pop_back();
    return status.err();
  }
  return tree;
}

base::Result<int> Watcher::add_inner_tree(int parent, const std::string& name) {
  trees_.push_back(Tree{full_path(parent, name), nullptr, -1, parent, name, true});
  int tree = static_cast<int>(trees_.size()) - 1;
  base::Status status = open_inner(tree, nullptr, true);
  if (!status) {
    forget_below(tree, "");
    if (trees_[tree].fd >= 0) close(trees_[tree].fd);
    trees_.pop_back();
    return status.err();
  }
  return tree;
}

void Watcher::renew_tree(int tree, std::vector<Change>* report) {
  forget_below(tree, "");
  [[maybe_unused]] base::Status ignored = open_inner(tree, report, false);
}

base::Status Watcher::open_inner(int tree, std::vector<Change>* report, bool whole) {
  Tree& t = trees_[tree];
  if (t.fd >= 0) close(t.fd);
  t.fd = -1;
  t.recursive = true;
  int parent_fd = trees_[t.parent].fd;
  if (parent_fd < 0) return {};
  int fd = openat(parent_fd, t.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    t.fd = fd;
    return watch_folder(tree, "", report, whole);
  }
  struct stat st;
  if (fstatat(parent_fd, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return {};
  // A link may lead anywhere, the whole disk included: only the folder it names is watched,
  // which holds what a repository's state is read from first (its head, index and merge
  // files), and a failure there costs only that watch.
  fd = openat(parent_fd, t.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  t.fd = fd;
  t.recursive = false;
  int wd = add_watch(tree, "", fd);
  if (wd < 0) return {};
  if (fstat(fd, &st) != 0) st = {};
  dirs_[wd] = Dir{tree, "", ++clock_, st.st_dev, st.st_ino};
  return {};
}

int Watcher::add_watch(int tree, const std::string& rel, int fd) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  int wd = inotify_add_watch(inotify_fd_, self.c_str(), kMask);
  if (wd < 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
    // Without /proc: by name, not through a link; the listing still goes by the descriptor.
    wd = inotify_add_watch(inotify_fd_, full_path(tree, rel).c_str(), kMask | (rel.empty() ? 0 : IN_DONT_FOLLOW));
  }
  return wd < 0 ? -errno : wd;
}

base::Status Watcher::watch_folder(int tree, const std::string& rel, std::vector<Change>* report, bool whole) {
  // Only the root may be reached through a link; a linked folder inside is an entry, not a
  // tree. The folder is opened below the root, and the watch and the listing both take what
  // that descriptor is, whatever the name leads to by then.
  base::Fd fd;
  int err = base::open_beneath(trees_[tree].fd, rel, O_RDONLY | O_DIRECTORY, 0, fd);
  if (err != 0) {
    if (rel.empty()) return base::Err(errno_text(err));
    return {};  // vanished, replaced or unreadable meanwhile: its parent's events cover that name
  }
  return watch_opened(tree, rel, std::move(fd), report, whole);
}

base::Status Watcher::watch_opened(int tree, const std::string& rel, base::Fd top, std::vector<Change>* report,
                                   bool whole) {
  const SkipFolder& skip = trees_[tree].skip;
  // A folder below is opened from its parent's descriptor, never by its path from the root:
  // the parent may be renamed between its listing and the child's open, and the child is still
  // in it (the parent's move re-files the watches made under the old name). A name that no
  // longer holds a folder was moved, removed or replaced since the listing: the parent's own
  // events for that name cover it.
  struct Pending {
    std::shared_ptr<base::Fd> parent;
    std::string name;
    std::string path;
  };
  std::vector<Pending> pending;
  base::Fd fd = std::move(top);
  std::string dir = rel;
  for (bool first = true;; first = false) {
    if (!first) {
      if (pending.empty()) break;
      Pending next = std::move(pending.back());
      pending.pop_back();
      fd.reset(openat(next.parent->get(), next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      dir = std::move(next.path);
      if (!fd.ok()) continue;
    }
    if (stopping_.load(std::memory_order_relaxed)) return {};
    int wd = add_watch(tree, dir, fd.get());
    if (wd < 0) {
      int err = -wd;
      if (err == ENOSPC) {
        if (whole) return base::Err(limit_text());
        limit_reached_ = true;
        continue;
      }
      if (dir.empty()) return base::Err(errno_text(err));
      continue;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) st = {};
    dirs_[wd] = Dir{tree, dir, ++clock_, st.st_dev, st.st_ino};
    if (!trees_[tree].recursive) continue;
    // The listing reads through its own descriptor; this one stays the children's anchor.
    int list_fd = dup(fd.get());
    DIR* d = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (!d) {
      if (list_fd >= 0) close(list_fd);
      continue;
    }
    auto self = std::make_shared<base::Fd>(std::move(fd));
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      std::string child = join(dir, name);
      if (is_dir && skip && skip(name)) continue;
      if (report) report->push_back(Change{tree, child});
      if (is_dir) pending.push_back(Pending{self, std::string(name), std::move(child)});
    }
    closedir(d);
  }
  return {};
}

int Watcher::open_watched(int wd, base::Fd& fd) const {
  auto it = dirs_.find(wd);
  if (it == dirs_.end()) return ENOENT;
  const Dir& dir = it->second;
  int err = base::open_beneath(trees_[dir.tree].fd, dir.path, O_RDONLY | O_DIRECTORY, 0, fd);
  if (err != 0) return err;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || st.st_dev != dir.dev || st.st_ino != dir.ino) {
    fd.reset();
    return ESTALE;
  }
  return 0;
}

void Watcher::watch_arrived(int wd, const std::string& name, std::vector<Change>& out) {
  base::Fd parent;
  if (open_watched(wd, parent) != 0) {
    arrivals_.push_back(Arrival{wd, name, 0});
    return;
  }
  const Dir& dir = dirs_.at(wd);
  int tree = dir.tree;
  std::string path = join(dir.path, name);
  base::Fd fd(openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return;  // moved on, removed or replaced: the parent reports that name again
  // Watch first, then list: whatever was made in it before the watch existed is found by the
  // listing, whatever comes after by the watch.
  [[maybe_unused]] base::Status ignored = watch_opened(tree, path, std::move(fd), &out);
}

void Watcher::retry_arrivals(std::vector<Change>& out) {
  // A parent found nowhere after a few batches was moved in a way no event of ours names
  // (its own move undone, say): listing everything again is the one sure way to find it.
  constexpr int kTries = 4;
  std::vector<Arrival> waiting;
  waiting.swap(arrivals_);
  bool lost = false;
  for (Arrival& a : waiting) {
    if (!dirs_.count(a.wd)) continue;  // the parent is gone, and with it the arrival
    std::size_t before = arrivals_.size();
    watch_arrived(a.wd, a.name, out);
    if (arrivals_.size() == before) continue;
    arrivals_.back().tries = a.tries + 1;
    if (arrivals_.back().tries >= kTries) lost = true;
  }
  if (lost) {
    arrivals_.clear();
    rescan(out);
  }
}

void Watcher::forget_below(int tree, const std::string& rel) {
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (it->second.tree == tree && is_at_or_below(it->second.path, rel)) {
      inotify_rm_watch(inotify_fd_, it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

Watcher::Snapshot Watcher::snapshot_below(int tree, const std::string& rel) const {
  Snapshot out;
  for (const auto& [wd, dir] : dirs_) {
    if (dir.tree == tree && is_at_or_below(dir.path, rel)) out.emplace_back(wd, dir.seen);
  }
  return out;
}

void Watcher::forget(const Snapshot& snap) {
  for (auto [wd, seen] : snap) {
    auto it = dirs_.find(wd);
    if (it == dirs_.end() || it->second.seen != seen) continue;  // gone already, or back in place
    inotify_rm_watch(inotify_fd_, wd);
    dirs_.erase(it);
  }
}

bool Watcher::move(const Snapshot& snap, const std::string& from, const std::string& to, std::vector<int>& moved) {
  bool found = false;
  for (auto [wd, seen] : snap) {
    auto it = dirs_.find(wd);
    if (it == dirs_.end() || it->second.seen != seen || !is_at_or_below(it->second.path, from)) continue;
    Dir& dir = it->second;
    found = found || dir.path.size() == from.size();
    dir.path = to + dir.path.substr(from.size());
    dir.seen = ++clock_;
    moved.push_back(wd);
  }
  return found;
}

void Watcher::verify_moved(std::vector<int>& moved, std::vector<std::pair<int, std::string>>& ends) {
  std::sort(moved.begin(), moved.end());
  moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
  // The batch is read whole before this runs, so the names hold what they hold at its end, not
  // at each event's time: a watch moved with its folder's name may sit under a name that now
  // holds another folder (two folders exchanged, a folder moved again, a name reused). Such a
  // watch is dropped; then every name the moves left or reached must hold its folder's watch,
  // and one that does not is listed afresh.
  for (int wd : moved) {
    auto it = dirs_.find(wd);
    if (it == dirs_.end()) continue;
    const Dir& dir = it->second;
    base::Fd fd;
    if (open_watched(wd, fd) == 0) continue;
    ends.emplace_back(dir.tree, dir.path);
    inotify_rm_watch(inotify_fd_, wd);
    dirs_.erase(it);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  for (auto& [tree, path] : ends) {
    base::Fd fd;
    if (base::open_beneath(trees_[tree].fd, path, O_RDONLY | O_DIRECTORY, 0, fd) != 0) continue;
    if (!path.empty()) {
      std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
      if (trees_[tree].skip && trees_[tree].skip(name)) continue;
    }
    int wd = add_watch(tree, path, fd.get());
    if (wd < 0) {
      if (wd == -ENOSPC) limit_reached_ = true;
      continue;
    }
    auto it = dirs_.find(wd);
    if (it != dirs_.end() && it->second.tree == tree && it->second.path == path) continue;
    [[maybe_unused]] base::Status ignored = watch_opened(tree, path, std::move(fd), nullptr);
    if (!dirs_.count(wd)) inotify_rm_watch(inotify_fd_, wd);
  }
}

void Watcher::rescan(std::vector<Change>& out) {
  // Events were lost, removals among them: whatever the listing does not find again is gone.
  Snapshot before;
  for (const auto& [wd, dir] : dirs_) before.emplace_back(wd, dir.seen);
  for (int tree = 0; tree < static_cast<int>(trees_.size()); ++tree) {
    if (trees_[tree].fd < 0) continue;
    [[maybe_unused]] base::Status ignored = watch_folder(tree, "", &out);
  }
  forget(before);
}

Watcher::Wake Watcher::wait(int timeout_ms, std::vector<Change>& out) {
  if (stopping_.load()) return Wake::stopped;
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  int n = poll(fds, 2, timeout_ms);
  if (stopping_.load() || (n > 0 && fds[1].revents)) return Wake::stopped;
  if (n <= 0) return Wake::timeout;  // a signal ends the wait early too; callers keep their own deadline
  drain(out);
  return stopping_.load() ? Wake::stopped : Wake::changes;
}

void Watcher::drain(std::vector<Change>& out) {
  struct MovedFolder {
    int tree;
    std::string path;
    bool watched;
    Snapshot watches;
  };
  std::unordered_map<uint32_t, MovedFolder> moved_out;  // by cookie, until the matching arrival
  // Watches re-filed under a new name or left under an old one by this batch, to be checked
  // once it is read; and the names the moves left and reached.
  std::vector<int> moved;
  std::vector<std::pair<int, std::string>> move_ends;
  auto left_behind = [&](int tree, const std::string& path, const Snapshot& watches) {
    for (auto [wd, seen] : watches) moved.push_back(wd);
    move_ends.emplace_back(tree, path);
  };
  bool overflow = false;
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t len = read(inotify_fd_, buf, sizeof buf);
    if (len < 0 && errno == EINTR) continue;
    if (len <= 0) break;
    for (char* p = buf; p < buf + len;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      auto it = dirs_.find(ev->wd);
      if (it == dirs_.end()) continue;
      if (ev->mask & IN_IGNORED) {
        dirs_.erase(it);
        continue;
      }
      if (ev->len == 0) continue;  // the folder itself: its parent reports it by name
      const int tree = it->second.tree;
      std::string_view name(ev->name);
      std::string path = join(it->second.path, name);
      const SkipFolder& skip = trees_[tree].skip;
      bool skipped = (ev->mask & IN_ISDIR) && ((skip && skip(name)) || !trees_[tree].recursive);
      if (!(ev->mask & IN_ISDIR)) {
        out.push_back(Change{tree, std::move(path)});
      } else if (ev->mask & IN_MOVED_FROM) {
        out.push_back(Change{tree, path});
        Snapshot watches = skipped ? Snapshot() : snapshot_below(tree, path);
        moved_out[ev->cookie] = MovedFolder{tree, std::move(path), !skipped, std::move(watches)};
      } else if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
        if (skipped) {
          // Named all the same: the owner may watch such a folder as a tree of its own.
          out.push_back(Change{tree, path});
          auto from = moved_out.find(ev->cookie);
          if ((ev->mask & IN_MOVED_TO) && from != moved_out.end()) {
            left_behind(from->second.tree, from->second.path, from->second.watches);
            moved_out.erase(from);
          }
          continue;
        }
        out.push_back(Change{tree, path});
        auto from = moved_out.find(ev->cookie);
        if ((ev->mask & IN_MOVED_TO) && from != moved_out.end() && from->second.tree == tree && from->second.watched) {
          move_ends.emplace_back(tree, from->second.path);
          move_ends.emplace_back(tree, path);
          bool was_watched = move(from->second.watches, from->second.path, path, moved);
          moved_out.erase(from);
          from = moved_out.end();
          // A folder renamed before its creation was seen has no watch yet: watched below.
          if (was_watched) continue;
        }
        if ((ev->mask & IN_MOVED_TO) && from != moved_out.end()) {
          left_behind(from->second.tree, from->second.path, from->second.watches);
          moved_out.erase(from);
        }
        watch_arrived(ev->wd, std::string(name), out);
      } else {
        out.push_back(Change{tree, std::move(path)});
      }
    }
  }
  // Folders moved out of every tree: their watches would report under names that are gone,
  // unless the name holds the same folder again by now (moved out and straight back).
  for (auto& [cookie, folder] : moved_out) {
    if (folder.watched) left_behind(folder.tree, folder.path, folder.watches);
  }
  if (!moved.empty() || !move_ends.empty()) verify_moved(moved, move_ends);
  if (overflow) {
    arrivals_.clear();
    rescan(out);
  } else if (!arrivals_.empty()) {
    retry_arrivals(out);
  }
}

}  // namespace fswatch
