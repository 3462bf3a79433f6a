// Recursive folder watching on one inotify instance.
//
// A Watcher watches one or more folder trees. Every folder of a tree gets its own inotify
// watch, except folders whose name the tree's skip rule rejects (nothing below them is
// watched). Folders created later are watched and then listed, so entries made in them before
// their watch existed are still reported; folders renamed inside a tree keep their watches
// under the new name; a kernel queue overflow is answered by listing the trees again.
//
// Each folder is opened below its tree's root without following any link, and the watch is put
// on what that descriptor is, so a folder swapped for a link is never watched through it. A
// folder that leaves a tree loses its watches by watch number, not by name: the kernel gives a
// folder that comes back (or any folder of the same inode) the same number, and a name may
// already belong to a folder that arrived since.
//
// One thread owns a Watcher and calls wait(); stop() may be called from any other thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/beneath.h"
#include "base/result.h"

namespace fswatch {

// True for a folder name that must not be watched (nor anything below it).
using SkipFolder = std::function<bool(std::string_view name)>;

// A path that changed, relative to the root of the tree it belongs to ("" is the root
// itself), in the bytes the file system uses.
struct Change {
  int tree = 0;
  std::string path;
};

class Watcher {
 public:
  enum class Wake { changes, timeout, stopped };

  // A watcher with no trees yet, or the system's reason why no inotify instance was made.
  static base::Result<std::unique_ptr<Watcher>> create();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches `root` (followed if it is a link) and every folder below it that `skip` allows.
  // Returns the tree's number for Change::tree. Fails with the system's reason; running out
  // of watches fails with a text naming fs.inotify.max_user_watches, and the watches made
  // so far for this tree are removed again.
  base::Result<int> add_tree(const std::string& root, SkipFolder skip);

  // A tree for the entry `name` directly in the root of tree `parent`, which may not exist yet
  // (then nothing is watched until renew_tree finds it). A folder there is watched with every
  // folder below it, opened from the parent's root and never through a link. A link there is
  // taken to the one folder it leads to, watched alone: nothing below it, which may lie
  // anywhere, is walked. Fails only as add_tree does for the watch limit, for a folder.
  base::Result<int> add_inner_tree(int parent, const std::string& name);
  // Drops the watches of the inner tree `tree` and watches what its name holds now (a folder
  // made, replaced or removed since); with `report`, every entry found is appended to it.
  void renew_tree(int tree, std::vector<Change>* report);

  // Waits up to `timeout_ms` (-1: no limit) for changes and appends them to `out` in the
  // order reported. Returns `stopped` once stop() was called (then at every later call).
  Wake wait(int timeout_ms, std::vector<Change>& out);

  // Number of folders watched now (for tests and measurements; owner's thread only).
  std::size_t watched_folders() const { return dirs_.size(); }
  // The folders watched now as "tree:path", sorted (for tests; owner's thread only).
  std::vector<std::string> watched_paths() const;

  // Once the watch limit was reached after the trees were added (folders made since are not
  // all watched): its text, once; otherwise "". Owner's thread only.
  std::string take_error();

  // Makes the owner's wait() return `stopped` and ends a folder listing early. Thread-safe.
  void stop();

 private:
  struct Tree {
    std::string root;
    SkipFolder skip;
    int fd = -1;  // the root as opened when the tree was added (-1: none there)
    int parent = -1;  // for an inner tree: the tree whose root holds it, under `name`
    std::string name;
    bool recursive = true;  // false: the root alone is watched
  };
  base::Status open_inner(int tree, std::vector<Change>* report, bool whole);
  struct Dir {
    int tree = 0;
    std::string path;  // relative to the tree's root
    uint64_t seen = 0;  // when the watch was last made, found again or moved with its folder
    dev_t dev = 0;      // the folder watched
    ino_t ino = 0;
  };
  // The watches at and below a folder when it left its place, each with its `seen` then.
  using Snapshot = std::vector<std::pair<int, uint64_t>>;
  Watcher(int inotify_fd, int stop_fd);
  std::string full_path(int tree, const std::string& rel) const;
  // Watches the folder `rel` of `tree` and the folders below it; with `report`, every entry
  // found below it is appended to `out`. With `whole`, the watch limit ends the work with its
  // error; otherwise the folders that can be watched still are, and the limit is noted for
  // take_error().
  base::Status watch_folder(int tree, const std::string& rel, std::vector<Change>* report, bool whole = false);
  // The same for the folder already opened as `fd`; each folder below is opened from its
  // parent's descriptor.
  base::Status watch_opened(int tree, const std::string& rel, base::Fd fd, std::vector<Change>* report,
                            bool whole = false);
  // Opens the folder of the watch `wd` at the path it is filed under, only if that path still
  // holds the folder watched; 0 or the errno (ESTALE for another folder).
  int open_watched(int wd, base::Fd& fd) const;
  // Watches the folder `name` that arrived in the folder of the watch `wd` and lists it into
  // `out`. When that folder is not where its watch is filed yet (its own move is still to be
  // read), the arrival is kept and tried again after the batch.
  void watch_arrived(int wd, const std::string& name, std::vector<Change>& out);
  void retry_arrivals(std::vector<Change>& out);
  void drain(std::vector<Change>& out);
  void forget_below(int tree, const std::string& rel);
  Snapshot snapshot_below(int tree, const std::string& rel) const;
  // Removes the watches of `snap` that nothing found again since it was taken.
  void forget(const Snapshot& snap);
  // Re-maps the watches of `snap` from `from` to `to` (adding them to `moved`); false when
  // `from` itself had no watch.
  bool move(const Snapshot& snap, const std::string& from, const std::string& to, std::vector<int>& moved);
  // Checks the watches `move` re-filed against the folders their names hold now, and that each
  // name of `ends` (the names the moves left and reached) holds its folder's watch.
  void verify_moved(std::vector<int>& moved, std::vector<std::pair<int, std::string>>& ends);
  // Watches what the descriptor `fd` (the folder `rel` of `tree`) is; the watch number or -errno.
  int add_watch(int tree, const std::string& rel, int fd);
  void rescan(std::vector<Change>& out);

  int inotify_fd_;
  int stop_fd_;
  std::atomic<bool> stopping_{false};
  std::vector<Tree> trees_;
  std::map<int, Dir> dirs_;  // by watch descriptor
  uint64_t clock_ = 0;       // source of Dir::seen
  struct Arrival {
    int wd;
    std::string name;
    int tries;
  };
  std::vector<Arrival> arrivals_;
  bool limit_reached_ = false;  // a folder went unwatched for the watch limit
  bool limit_told_ = false;  // folders whose parent was not found at its name yet
};

}  // namespace fswatch
